// The filter virtual machine: a small 32-bit register machine that runs the
// filter programs of method-29 streams over decoded blocks. The standard
// programs are recognised by length and CRC and run as native routines.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bit_reader.h"

inline constexpr uint32_t kVmMemorySize = 0x40000;
inline constexpr uint32_t kVmMemoryMask = kVmMemorySize - 1;
inline constexpr uint32_t kVmGlobalAreaSize = 0x2000;
inline constexpr uint32_t kVmMaxStaticData = 0x1FFF;
inline constexpr uint32_t kVmCommandBudget = 25000000;
// Interpreted commands allowed over all runs of one file's stream. Only
// hostile streams carry interpreted programs (the standard ones run
// natively); without this a stream of many small endless programs would
// spend the full budget on each.
inline constexpr uint64_t kVmStreamCommandAllowance = 4ull * kVmCommandBudget;

inline constexpr uint32_t kVmFlagCarry = 1;
inline constexpr uint32_t kVmFlagZero = 2;
inline constexpr uint32_t kVmFlagSign = 0x80000000u;

enum VmOperandKind : uint8_t {
  kVmOperandRegister = 0,
  kVmOperandImmediate = 1,
  kVmOperandMemory = 2,
  kVmOperandNone = 3,
};

// Memory operands address [base register + displacement] or [displacement].
struct VmOperand {
  uint8_t kind = kVmOperandNone;
  uint8_t baseRegister = 0;
  bool hasBase = false;
  // Register number or immediate value; an immediate that a program writes
  // to keeps the written value, as the machine defines.
  uint32_t value = 0;
  uint32_t displacement = 0;
};

struct VmCommand {
  uint8_t opcode = 0;
  bool byteMode = false;
  VmOperand op1;
  VmOperand op2;
};

// Opcodes that come from program code (0..39) and the ones Compile makes.
enum VmOpcode : uint8_t {
  kVmMov = 0, kVmCmp, kVmAdd, kVmSub, kVmJz, kVmJnz, kVmInc, kVmDec,
  kVmJmp, kVmXor, kVmAnd, kVmOr, kVmTest, kVmJs, kVmJns, kVmJb,
  kVmJbe, kVmJa, kVmJae, kVmPush, kVmPop, kVmCall, kVmRet, kVmNot,
  kVmShl, kVmShr, kVmSar, kVmNeg, kVmPusha, kVmPopa, kVmPushf, kVmPopf,
  kVmMovzx, kVmMovsx, kVmXchg, kVmMul, kVmDiv, kVmAdc, kVmSbb, kVmPrint,
  kVmMovB, kVmMovD, kVmCmpB, kVmCmpD, kVmAddB, kVmAddD, kVmSubB, kVmSubD,
  kVmIncB, kVmIncD, kVmDecB, kVmDecD, kVmNegB, kVmNegD, kVmStandard,
};
inline constexpr int kVmSourceOpcodes = 40;

struct FilterProgram {
  std::vector<VmCommand> Commands;
  // A queued invocation runs its filter's commands; when set, used instead
  // of Commands. The filter outlives its invocations.
  std::vector<VmCommand>* SharedCommands = nullptr;
  std::vector<uint8_t> GlobalData;
  std::vector<uint8_t> StaticData;
  uint32_t InitRegisters[7] = {};
  // Output of the last run: place in VM memory and size.
  uint32_t OutputAddress = 0;
  uint32_t OutputSize = 0;
};

class FilterVm : public BitReader {
 public:
  FilterVm();
  ~FilterVm();

  void AllocateMemory();
  uint8_t* Memory() { return Mem; }
  static void PutU32(uint8_t* place, uint32_t value);
  static uint32_t GetU32(const uint8_t* place);
  void CopyToMemory(uint32_t address, const uint8_t* data, uint32_t size);

  void Compile(const uint8_t* code, uint32_t size, FilterProgram& program);
  // Needs AllocateMemory first.
  void RunProgram(FilterProgram& program);

  static uint32_t ReadNumber(BitReader& reader);
  static int IdentifyStandardFilter(const uint8_t* code, uint32_t size);

  // What is left of kVmStreamCommandAllowance; the decompressor restores it
  // at the start of every file.
  uint64_t CommandAllowance = kVmStreamCommandAllowance;

  uint32_t R[8] = {};
  uint32_t Flags = 0;

 private:
  bool Interpret(std::vector<VmCommand>& commands);
  void ParseOperand(VmOperand& op, bool byteMode);
  void Specialise(std::vector<VmCommand>& commands);
  void RunStandardFilter(int routine);

  // kVmMemorySize plus 4 spare bytes for a 32-bit access at the last address.
  uint8_t* Mem = nullptr;
};
