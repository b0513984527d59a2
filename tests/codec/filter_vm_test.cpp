/*
 * Checks the filter machine by assembling small programs bit by bit, running them and comparing
 * registers, flags and output. Assemble turns Op lists into checksummed code, Compile decodes it
 * into a FilterProgram, PrepareRun fills in the start registers and the global area, and
 * RunProgram executes it. PrepareRun has to come before each first run of a program, as the start
 * registers and block length are read from there. Later tests feed the standard programs to the
 * same machine and require its built-in routines to give the same bytes as interpretation. The
 * machine's memory and command allowance outlive a single run, so tests that depend on them clear
 * or reset them.
 */
#include "codec/filter_vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/stream_format.h"
#include "crypto/crc32.h"
#include "lz29_writer.h"

namespace {

using lz29test::FilterBodyWriter;

// Operands of the hand assembler.
struct Arg {
  // The kind selects both the bit prefix PutArg writes and which of reg and value is used. A
  // default Arg is kNone and writes nothing.
  enum Kind { kNone, kReg, kImm, kMemReg, kMemRegDisp, kMemDisp } kind = kNone;
  uint32_t reg = 0;
  uint32_t value = 0;
};
Arg Reg(uint32_t r) { return {Arg::kReg, r, 0}; }
Arg Imm(uint32_t v) { return {Arg::kImm, 0, v}; }
Arg Mem(uint32_t r) { return {Arg::kMemReg, r, 0}; }
Arg Mem(uint32_t r, uint32_t d) { return {Arg::kMemRegDisp, r, d}; }
Arg MemAt(uint32_t d) { return {Arg::kMemDisp, 0, d}; }

struct Op {
  // The defaults let a command without operands be written as {28} in the case tables. The
  // constructor does not compare the operands given with OperandCount, which alone decides how
  // many are written.
  Op(uint8_t op, bool byteMode_ = false, Arg a_ = Arg(), Arg b_ = Arg()) : opcode(op), byteMode(byteMode_), a(a_), b(b_) {}
  uint8_t opcode;
  bool byteMode;
  Arg a, b;
};

// Opcodes that take the byte-mode bit.
bool HasByteMode(uint8_t op) {
  // Indexed directly by opcode, so only 0 to 39 may be passed. An entry that disagrees with the
  // decoder would shift every bit after that command.
  static const bool table[40] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
  return table[op];
}
int OperandCount(uint8_t op) {
  // Also indexed by opcode without a range check. Assemble emits this many operands whatever the
  // Op holds, so an Arg left out of a two-operand command writes no bits and the decoder would
  // take the next command's bits for it.
  static const int table[40] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 0, 1, 2, 2, 2, 1, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0};
  return table[op];
}

void PutArg(FilterBodyWriter& w, const Arg& a, bool byteMode) {
  // The prefixes are 1 for a register, 00 for an immediate, 010 for memory by register, 0110 for
  // register plus displacement and 0111 for a bare displacement. None begins another, so the
  // decoder can tell them apart bit by bit. Register 2 as a memory address, for example, is 010
  // followed by 010.
  switch (a.kind) {
    case Arg::kReg: w.Bits(8 | a.reg, 4); break;
    case Arg::kImm:
      w.Bits(0, 2);
      // A byte-mode immediate is always eight plain bits; otherwise the variable-length number
      // form is used, so 5 takes six bits after the prefix.
      if (byteMode) w.Bits(a.value, 8);
      else w.Number(a.value);
      break;
    case Arg::kMemReg: w.Bits(0x10 | a.reg, 6); break;
    case Arg::kMemRegDisp: w.Bits(0x30 | a.reg, 7); w.Number(a.value); break;
    case Arg::kMemDisp: w.Bits(0x7, 4); w.Number(a.value); break;
    case Arg::kNone: break;
  }
}

// Program code: checksum byte, no static data, the commands.
std::vector<uint8_t> Assemble(const std::vector<Op>& ops) {
  FilterBodyWriter w;
  w.Bits(0, 1);
  for (const Op& op : ops) {
    // The first bit gives the opcode's length: 0 to 7 fit four bits with a leading 0, while 8 to
    // 39 become 32 to 63 in six bits with a leading 1.
    if (op.opcode < 8) w.Bits(op.opcode, 4);
    else w.Bits(op.opcode + 24u, 6);
    if (HasByteMode(op.opcode)) w.Bits(op.byteMode ? 1 : 0, 1);
    int n = OperandCount(op.opcode);
    if (n >= 1) PutArg(w, op.a, op.byteMode);
    if (n == 2) PutArg(w, op.b, op.byteMode);
  }
  std::vector<uint8_t> body = w.Finish();
  // The checksum is the XOR of the body and goes in front, so it can only be computed once the
  // body is finished. The XOR over the finished code is then zero.
  uint8_t sum = 0;
  for (uint8_t b : body) sum ^= b;
  std::vector<uint8_t> code;
  code.reserve(body.size() + 1);
  code.push_back(sum);
  for (uint8_t b : body) code.push_back(b);
  return code;
}

// Global area for a run over a block of `length` bytes at address 0.
void PrepareRun(FilterProgram& program, uint32_t length, std::vector<uint32_t> registers = {}) {
  registers.resize(7, 0);
  // A zero in R3 or R4 counts as not given and is replaced, so a test cannot preset either of them
  // to zero unless, for R4, the length is zero too.
  if (registers[3] == 0) registers[3] = stream29::kVmGlobalAddress;
  if (registers[4] == 0) registers[4] = length;
  std::memcpy(program.InitRegisters, registers.data(), 7 * sizeof(uint32_t));
  // The global area starts with copies of the seven registers, four bytes each, with the block
  // length at its own offset. A program that does not change that length gets it as its output
  // size.
  program.GlobalData.assign(stream29::kGlobalFixedSize, 0);
  for (int i = 0; i < 7; ++i) FilterVm::PutU32(program.GlobalData.data() + 4 * i, registers[i]);
  FilterVm::PutU32(program.GlobalData.data() + stream29::kGlobalBlockLength, length);
}

struct VmFixture : ::testing::Test {
  void SetUp() override {
    BuildCrcTable();
    vm.AllocateMemory();
  }
  // Runs `ops` with R0..R2 preset; returns nothing, the machine keeps the state.
  void RunOps(const std::vector<Op>& ops, uint32_t r0, uint32_t r1, uint32_t r2 = 0) {
    std::vector<uint8_t> code = Assemble(ops);
    // A new object for each run, so that commands, registers and global data of the previous case
    // cannot leak into this one.
    program = FilterProgram();
    vm.Compile(code.data(), static_cast<uint32_t>(code.size()), program);
    PrepareRun(program, 0, {r0, r1, r2, 0, 0, 0, 0});
    vm.RunProgram(program);
  }
  // The test framework builds a new fixture for each test, so each test starts with its own
  // machine and command allowance, while the cases inside one test share them.
  FilterVm vm;
  FilterProgram program;
};

constexpr uint32_t C = kVmFlagCarry, Z = kVmFlagZero, S = kVmFlagSign;

TEST_F(VmFixture, EachInstructionAndItsFlags) {
  struct Case {
    const char* name;
    // Opcodes are given as raw numbers. The adc and sbb rows first wrap R2 from 1 to 0 by adding
    // 0xFFFFFFFF, only to set the carry: 1 + 1 + 1 then gives 3. The pushf row leaves its flags in
    // R0 through the stack, so the same value is expected in both columns.
    std::vector<Op> ops;
    uint32_t r0, r1;
    // Flags follow each command's own rules. Adding 1 to a byte of 0xFF gives 0x100, which stores
    // 0 but does not set the zero flag, and adc reaching zero drops the carry that add keeps.
    // Addresses wrap at 0x40000: 0x3FFF0 + 0x20 is 0x10, which is where that row reads its 77
    // back.
    uint32_t expectR0, expectFlags;
  } cases[] = {
      {"mov", {{0, false, Reg(0), Reg(1)}}, 1, 77, 77, 0},
      {"cmp less", {{1, false, Reg(0), Reg(1)}}, 5, 7, 5, C | S},
      {"cmp equal", {{1, false, Reg(0), Reg(1)}}, 7, 7, 7, Z},
      {"add", {{2, false, Reg(0), Reg(1)}}, 1, 2, 3, 0},
      {"add sign", {{2, false, Reg(0), Imm(1)}}, 0x7FFFFFFF, 0, 0x80000000, S},
      {"add wraps to zero: carry stays", {{2, false, Reg(0), Reg(1)}}, 0xFFFFFFFF, 1, 0, Z | C},
      {"add byte 0xFF + 1: flags of 0x100", {{2, true, Reg(0), Imm(1)}}, 0x123400FF, 0, 0x12340000, 0},
      {"sub borrow", {{3, false, Reg(0), Reg(1)}}, 3, 5, 0xFFFFFFFE, C | S},
      {"inc to zero, no carry", {{6, false, Reg(0)}}, 0xFFFFFFFF, 0, 0, Z},
      {"dec", {{7, false, Reg(0)}}, 0, 0, 0xFFFFFFFF, S},
      {"xor", {{9, false, Reg(0), Reg(1)}}, 0xF0F0, 0xFF00, 0x0FF0, 0},
      {"and zero", {{10, false, Reg(0), Reg(1)}}, 0xF0, 0x0F, 0, Z},
      {"or", {{11, false, Reg(0), Reg(1)}}, 0x80000000, 1, 0x80000001, S},
      {"test writes nothing", {{12, false, Reg(0), Reg(1)}}, 6, 1, 6, Z},
      {"not", {{23, false, Reg(0)}}, 0x0F0F0F0F, 0, 0xF0F0F0F0, 0},
      {"not byte", {{23, true, Reg(0)}}, 0x1200, 0, 0x12FF, 0},
      {"shl carry", {{24, false, Reg(0), Imm(1)}}, 0x80000001, 0, 2, C},
      {"shl to zero keeps carry", {{24, false, Reg(0), Imm(1)}}, 0x80000000, 0, 0, Z | C},
      {"shl by 33 is by 1", {{24, false, Reg(0), Reg(1)}}, 3, 33, 6, 0},
      {"shr to zero keeps carry", {{25, false, Reg(0), Imm(1)}}, 1, 0, 0, Z | C},
      {"shr", {{25, false, Reg(0), Imm(4)}}, 0x80000010, 0, 0x08000001, 0},
      {"sar", {{26, false, Reg(0), Imm(4)}}, 0x80000018, 0, 0xF8000001, S | C},
      {"neg zero", {{27, false, Reg(0)}}, 0, 0, 0, Z},
      {"neg", {{27, false, Reg(0)}}, 5, 0, 0xFFFFFFFB, C | S},
      {"movzx", {{32, false, Reg(0), Reg(1)}}, 0, 0x1280, 0x80, 0},
      {"movsx", {{33, false, Reg(0), Reg(1)}}, 0, 0x1280, 0xFFFFFF80, 0},
      {"xchg", {{34, false, Reg(0), Reg(1)}}, 1, 2, 2, 0},
      {"mul", {{35, false, Reg(0), Reg(1)}}, 0x10001, 0x10001, 0x20001, 0},
      {"div", {{36, false, Reg(0), Reg(1)}}, 100, 7, 14, 0},
      {"div by zero does nothing", {{36, false, Reg(0), Reg(1)}}, 100, 0, 100, 0},
      {"adc with carry", {{0, false, Reg(2), Imm(1)}, {2, false, Reg(2), Imm(0xFFFFFFFF)}, {37, false, Reg(0), Reg(1)}}, 1, 1, 3, 0},
      {"adc to zero: zero alone", {{0, false, Reg(2), Imm(1)}, {2, false, Reg(2), Imm(0xFFFFFFFF)}, {37, false, Reg(0), Reg(1)}}, 0xFFFFFFFF, 0, 0, Z},
      {"adc carry out", {{0, false, Reg(2), Imm(1)}, {2, false, Reg(2), Imm(0xFFFFFFFF)}, {37, false, Reg(0), Reg(1)}}, 0xFFFFFFFF, 1, 1, C},
      {"sbb with carry", {{0, false, Reg(2), Imm(1)}, {2, false, Reg(2), Imm(0xFFFFFFFF)}, {38, false, Reg(0), Reg(1)}}, 5, 1, 3, 0},
      {"sbb to zero: zero alone", {{0, false, Reg(2), Imm(1)}, {2, false, Reg(2), Imm(0xFFFFFFFF)}, {38, false, Reg(0), Reg(1)}}, 0, 0xFFFFFFFF, 0, Z},
      {"push pop", {{19, false, Reg(1)}, {20, false, Reg(0)}}, 0, 1234, 1234, 0},
      {"pusha popa", {{28}, {0, false, Reg(0), Imm(9)}, {29}}, 55, 0, 55, 0},
      {"pushf pop", {{1, false, Reg(1), Imm(1)}, {30}, {20, false, Reg(0)}}, 0, 0, C | S, C | S},
      {"push popf", {{19, false, Imm(Z | C)}, {31}}, 0, 0, 0, Z | C},
      {"print does nothing", {{39}}, 4, 0, 4, 0},
      {"memory by register", {{0, false, Mem(1), Imm(0xA1B2C3D4)}, {0, true, Reg(0), Mem(1)}}, 0, 0x100, 0xD4, 0},
      {"memory by register and displacement wraps", {{0, false, Mem(1, 0x20), Imm(77)}, {0, false, Reg(0), MemAt(0x10)}}, 0, 0x3FFF0, 77, 0},
      {"dword at the last address", {{0, false, MemAt(0x3FFFF), Imm(0x11223344)}, {0, false, Reg(0), MemAt(0x3FFFF)}}, 0, 0, 0x11223344, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOps(c.ops, c.r0, c.r1);
    EXPECT_EQ(vm.R[0], c.expectR0);
    // Some rows contain no command that sets flags and still expect 0, even right after a row that
    // ended with Z | C, so this also checks that each run starts with cleared flags.
    EXPECT_EQ(vm.Flags, c.expectFlags);
  }
}

TEST_F(VmFixture, JumpsCallsAndTheirEnds) {
  // Each program leaves R2 = 1 when the tested branch is taken.
  struct Case {
    const char* name;
    uint8_t jump;
    uint32_t r0, r1;
    bool taken;
  } cases[] = {
      {"jz", 4, 3, 3, true},   {"jz not", 4, 3, 4, false}, {"jnz", 5, 3, 4, true},
      {"js", 13, 3, 4, true},  {"jns", 14, 4, 3, true},    {"jb", 15, 3, 4, true},
      {"jb not", 15, 4, 3, false}, {"jbe equal", 16, 3, 3, true}, {"ja", 17, 4, 3, true},
      {"ja not on equal", 17, 3, 3, false}, {"jae", 18, 3, 3, true}, {"jmp", 8, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0 cmp; 1 jcc +2 (to 3); 2 jmp +2 (to 4); 3 mov r2, 1; 4 end
    RunOps({{1, false, Reg(0), Reg(1)}, {c.jump, false, Imm(2)}, {8, false, Imm(2)}, {0, false, Reg(2), Imm(1)}},
           c.r0, c.r1);
    // RunOps presets R2 to 0, and the jump at index 2 skips the only command that writes it, so R2
    // stays 0 unless the tested branch was taken.
    EXPECT_EQ(vm.R[2], c.taken ? 1u : 0u);
  }

  // call to a subroutine that returns; a relative byte of 8 means index - 8.
  std::vector<Op> ops = {{21, false, Imm(256 + 3)},           // 0 call 3
                         {0, false, Reg(1), Imm(5)},          // 1
                         {8, false, Imm(256 + 200)},          // 2 jump far beyond: the end
                         {0, false, Reg(0), Imm(7)},          // 3
                         {22}};                                // 4 ret
  RunOps(ops, 0, 0);
  // R0 shows that the subroutine was entered and R1 that ret went back to index 1. The jump at
  // index 2 keeps the program from running into the subroutine a second time.
  EXPECT_EQ(vm.R[0], 7u);
  EXPECT_EQ(vm.R[1], 5u);
  std::vector<Op> loop;
  loop.push_back({8, false, Imm(256 + 9)});                 // 0 jump to 9
  for (int i = 1; i < 9; ++i) loop.push_back({6, false, Reg(0)});  // 1..8 inc r0
  // Jump operands from 256 up are absolute, less 256, and small ones are relative. At index 9 the
  // operand 8 therefore leads to 9 - 8 = 1, the first inc.
  loop.push_back({4, false, Imm(8)});                        // 9: jz index 1 (relative -8)
  loop.push_back({8, false, Imm(256 + 100)});                // 10 end
  RunOps(loop, 0, 0);  // flags are 0 at start: jz not taken
  EXPECT_EQ(vm.R[0], 0u);
  loop.insert(loop.begin(), {1, false, Reg(0), Reg(0)});     // make the zero flag set
  // The inserted cmp moves every command down by one, so the absolute target has to become 10,
  // while the relative jz needs no change: 10 - 8 = 2 is again the first inc. The eight incs clear
  // the zero flag, so the second pass through jz falls through and R0 ends at 8.
  loop[1].a = Imm(256 + 10);
  RunOps(loop, 0, 0);
  EXPECT_EQ(vm.R[0], 8u);
}

TEST_F(VmFixture, EndlessProgramFailsAndIsDisabled) {
  // The operand 15 means -1, just as 8 means -8, so the jump at index 1 goes back to the inc at
  // index 0 without end.
  std::vector<uint8_t> code = Assemble({{6, false, Reg(0)}, {8, false, Imm(8 + 7)}});  // inc; jmp -1
  vm.Compile(code.data(), static_cast<uint32_t>(code.size()), program);
  PrepareRun(program, 10);
  vm.RunProgram(program);
  EXPECT_GT(vm.R[0], 1000000u);
  // Running out of commands overwrites the first command with a return. The second run therefore
  // stops at once and leaves R0 at its preset 0, even though the program is unchanged otherwise.
  EXPECT_EQ(program.Commands[0].opcode, kVmRet);
  EXPECT_EQ(program.OutputSize, 10u);  // still taken from the global area
  vm.RunProgram(program);
  EXPECT_EQ(vm.R[0], 0u);
}

TEST_F(VmFixture, EndlessProgramsShareOneAllowancePerStream) {
  std::vector<uint8_t> code = Assemble({{6, false, Reg(0)}, {8, false, Imm(8 + 7)}});
  for (int run = 0; run < 5; ++run) {
    FilterProgram fresh;  // each a new filter, so none is disabled yet
    vm.Compile(code.data(), static_cast<uint32_t>(code.size()), fresh);
    PrepareRun(fresh, 0);
    vm.RunProgram(fresh);
    // The allowance belongs to the machine and not to the program: four runs use it up, and the
    // fifth, although its program is new, does not execute a single inc.
    if (run < 4) EXPECT_GT(vm.R[0], 1000000u) << run;
    else EXPECT_EQ(vm.R[0], 0u);  // nothing left to run with
  }
  vm.CommandAllowance = kVmStreamCommandAllowance;  // as at the start of the next file
  vm.Compile(code.data(), static_cast<uint32_t>(code.size()), program);
  PrepareRun(program, 0);
  vm.RunProgram(program);
  EXPECT_GT(vm.R[0], 1000000u);
}

TEST_F(VmFixture, ChecksumStandardRecognitionAndOutputArea) {
  std::vector<uint8_t> code = Assemble({{0, false, Reg(0), Imm(1)}});
  // One flipped bit in the checksum makes the XOR over the code nonzero. Compile then drops the
  // commands and leaves just a return, so a damaged program does nothing when run.
  code[0] ^= 1;
  vm.Compile(code.data(), static_cast<uint32_t>(code.size()), program);
  ASSERT_EQ(program.Commands.size(), 1u);  // only the final return
  EXPECT_EQ(program.Commands[0].opcode, kVmRet);

  // Output area from the global area; one that does not fit is empty.
  std::vector<uint8_t> setOut = Assemble({{0, false, MemAt(0x3C020), Imm(0x3FF00)}, {0, false, MemAt(0x3C01C), Imm(0x100)}});
  vm.Compile(setOut.data(), static_cast<uint32_t>(setOut.size()), program);
  PrepareRun(program, 10);
  vm.RunProgram(program);
  // 0x3FF00 + 0x100 is 0x40000, so even an area that ends exactly where addresses wrap is refused.
  // Address and size are then both set to zero; the area is not cut short to fit.
  EXPECT_EQ(program.OutputAddress, 0u);
  EXPECT_EQ(program.OutputSize, 0u);
}

TEST(FilterVmNumbers, EveryForm) {
  const uint32_t values[] = {0, 15, 16, 255, 256, 0xFFFF, 0x10000, 0xFFFFFEFF, 0xFFFFFF00, 0xFFFFFFFF};
  FilterBodyWriter w;
  for (uint32_t v : values) w.Number(v);
  std::vector<uint8_t> bytes = w.Finish();
  BitReader reader;
  std::memcpy(reader.InBuffer, bytes.data(), bytes.size());
  // All values sit in one bit stream without alignment, so a form that reads one bit too many or
  // too few also spoils the numbers after it.
  for (uint32_t v : values) EXPECT_EQ(FilterVm::ReadNumber(reader), v);
  // Selector 01 with a zero high nibble takes 14 bits in all.
  FilterBodyWriter p;
  p.Number(0xFFFFFF42);
  EXPECT_EQ(p.bits.BitCount(), 14u);
}

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    // Spaces are optional between bytes, which is why the adjacent string pieces below need none
    // where they join. The digits of one byte must stand together, and a single digit at the end
    // would carry p past the terminator.
    if (*p == ' ') { ++p; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// The six programs the compressor writes.
const char* const kE8 =
    "97 1B 01 28 07 06 98 08 00 00 00 D1 3A 10 15 92 EC 50 CB 99 20 B9 25 F0 29 19 15 53 03 12 AE 51"
    "10 35 59 2B 60 04 15 6D 40 66 AB 02 34 49 04 36 02 52 3E 97 00";
const char* const kE8E9 =
    "84 1B 01 28 11 10 69 80 80 00 00 0D 13 A1 01 C6 89 D2 80 AC 97 62 85 5C C9 05 C9 2F 81 48 C8 AA"
    "98 18 95 72 88 81 AA C9 5B 00 20 AB 6A 03 35 58 11 A2 48 21 B0 12 91 F4 B8";
const char* const kItanium =
    "46 9E 08 08 0C 0C 00 00 0E 0E 08 08 00 00 08 08 00 00 6C 11 5A 04 AC 0C C4 CC 5C 08 18 46 24 08"
    "F9 A0 44 25 12 12 45 85 99 0C 14 00 26 25 58 99 90 03 38 1A 08 DC 02 30 0C 4E D1 1D 89 A1 E2 D0"
    "55 11 33 60 8C 5A 23 06 DE 06 18 00 7F FF FC 4D CC 19 17 B3 06 C4 44 B2 32 5A 44 C4 A6 01 F4 24"
    "88 83 38 CC C4 11 09 87 A6 E0 46 02 B2 24 03 E2 A0 32 54 83 52 C5 B1 70";
const char* const kRgb =
    "C5 01 9A 41 95 C9 A6 4D BA 4B 14 0A F4 9B 80 4C 00 15 A6 A8 07 26 2A C9 C4 8B 86 62 32 0F 86 64"
    "24 06 66 71 19 98 CC 43 33 31 99 00 66 88 33 30 CC D1 0E 98 0B 33 34 40 0C D1 46 66 19 9A 28 CC"
    "49 80 B3 33 45 00 CD 18 66 61 99 A3 0C C8 98 0B 33 34 60 4C D1 06 68 A5 20 62 66 88 33 46 28 05"
    "0F 32 0C 4C D1 46 68 C5 00 41 E4 8F C8 85 5E 02 7C C9 26 81 83 B0 9D C2 DE 9C 78 AC D6 68 B4 0E"
    "71 DB B2 49 38 6E 02 2A 2C 41 2B 10 98 82 49 03 14 F4 E1 97 00";
const char* const kAudio =
    "47 01 9A 41 95 E5 72 0D C2 64 82 74 93 24 B1 40 06 D8 38 44 00 A8 01 34 11 DC A1 BA 01 99 0C C4"
    "03 31 19 A4 06 66 22 60 4D 9A 40 0D 66 8E 60 D0 30 40 18 26 C1 C8 F6 E6 26 13 78 92 08 E8 50 BC"
    "5A 07 C6 E9 F5 20 A9 A0 ED 37 33 47 39 66 90 70 19 A3 9B CF 25 83 80 C1 BD 30 16 6E 23 34 93 81"
    "16 09 B0 50 18 3B 4D C8 4C 05 9B 88 C5 28 E0 76 93 90 98 0B 37 11 8A 59 C4 80 42 48 43 A9 47 EE"
    "43 34 60 47 D4 4A 0D BB D3 59 A4 86 EE 05 09 40 26 C9 34 24 76 A0 30 6A 20 EA 02 20 04 A0 41 50"
    "9E 50 3F E6 E1 28 94 46 01 BD 8B 40 F0 68 11 36 C9 A1 92 38 11 41 9C A8 95 10 EE 50 66 2B 00 20"
    "95 11 04 02 62 AC 66 8C 6A CA 26 40 B2 67 1B 4B 26 CC 64 8A 62 71 A2 B8";
const char* const kDelta = "2F 01 9A 41 80 EC 27 48 2F 09 76 6D D3 EA 41 5B 59 44 E8 17 5C E1 6C 91 4C 4E 3F 77 00";

// Runs a program over `block` and returns its output bytes.
std::string RunOver(FilterVm& vm, const std::vector<uint8_t>& code, const std::vector<uint8_t>& block,
                    const std::vector<uint32_t>& registers) {
  FilterProgram program;
  vm.Compile(code.data(), static_cast<uint32_t>(code.size()), program);
  // The machine keeps its memory between runs, so it is cleared first; otherwise the second of two
  // compared runs could see what the first one left behind.
  std::memset(vm.Memory(), 0, kVmMemorySize);
  vm.CopyToMemory(0, block.data(), static_cast<uint32_t>(block.size()));
  PrepareRun(program, static_cast<uint32_t>(block.size()), registers);
  vm.RunProgram(program);
  // The output need not lie at address 0, where the block was put, so its place and size come from
  // the program. The bytes are copied into a string because the next run overwrites the memory.
  return std::string(reinterpret_cast<const char*>(vm.Memory()) + program.OutputAddress, program.OutputSize);
}

TEST(StandardFilters, NativeRoutinesMatchTheirInterpretedPrograms) {
  BuildCrcTable();
  struct Case {
    const char* name;
    const char* program;
    int routine;
    // R0 is the channel count for delta and audio, and R6 the file offset for the x86 and Itanium
    // rows. PrepareRun pads short lists with zeros and fills in R3 and R4.
    std::vector<uint32_t> registers;
    uint32_t length;
  } cases[] = {
      {"e8", kE8, 1, {0, 0, 0, 0, 0, 0, 0x12345}, 3000},
      {"e8 at an offset past 2^31", kE8, 1, {0, 0, 0, 0, 0, 0, 0x80000010u}, 3000},
      {"e8e9", kE8E9, 2, {0, 0, 0, 0, 0, 0, 0x7FFFF0}, 3000},
      {"e8e9 just below 2^31", kE8E9, 2, {0, 0, 0, 0, 0, 0, 0x7FFFFFF0u}, 3000},
      {"e8e9 near the top", kE8E9, 2, {0, 0, 0, 0, 0, 0, 0xFFFFFF00u}, 3000},
      {"itanium", kItanium, 3, {0, 0, 0, 0, 0, 0, 0x3450}, 4000},
      {"delta", kDelta, 6, {3}, 3001},
      {"rgb", kRgb, 4, {3 * 40 + 3, 1}, 3 * 40 * 25},
      {"audio", kAudio, 5, {2}, 5000},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> code = Hex(c.program);
    // Checked before the comparison: if the program were not recognised, both runs would go
    // through the interpreter and their agreement would prove nothing about the built-in routine.
    EXPECT_EQ(FilterVm::IdentifyStandardFilter(code.data(), static_cast<uint32_t>(code.size())), c.routine);
    std::vector<uint8_t> block(c.length);
    for (auto& b : block) {
      uint32_t r = random();
      // Frequent E8 and E9 bytes give the x86 routines many places to act on, and the extra zeros
      // make more operands with an empty top byte, below 16 MB. The fixed seed keeps the blocks
      // the same from run to run.
      b = static_cast<uint8_t>(r % 5 == 0 ? 0xE8 : r % 7 == 0 ? 0xE9 : r % 11 == 0 ? 0 : r >> 8);
    }
    FilterVm vm;
    vm.AllocateMemory();
    std::string native = RunOver(vm, code, block, c.registers);
    // A trailing zero byte keeps the checksum but hides the program from
    // recognition, so the same code runs in the interpreter.
    std::vector<uint8_t> hidden = code;
    hidden.push_back(0);
    EXPECT_EQ(FilterVm::IdentifyStandardFilter(hidden.data(), static_cast<uint32_t>(hidden.size())), 0);
    std::string interpreted = RunOver(vm, hidden, block, c.registers);
    ASSERT_EQ(native.size(), interpreted.size());
    EXPECT_TRUE(native == interpreted);
    // Two runs that both did nothing would also agree, so the output has to differ from the input
    // as well.
    EXPECT_NE(native, std::string(block.begin(), block.end()));
  }
}

TEST(StandardFilters, KnownTransforms) {
  FilterVm vm;
  vm.AllocateMemory();
  // x86: an absolute target written by the compressor becomes relative again;
  // a byte 0xE8 in the last 4 bytes is left alone.
  std::vector<uint8_t> x86 = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x90, 0xE8, 0x01, 0x02, 0x03};
  std::string out = RunOver(vm, Hex(kE8), x86, {0, 0, 0, 0, 0, 0, 0x100});
  // offset = 2 + 0x100; 0x10 - 0x102 = 0xFFFFFF0E
  EXPECT_EQ(out, std::string("\x90\xE8\x0E\xFF\xFF\xFF\x90\x90\xE8\x01\x02\x03", 12));

  // Delta over two channels: each channel's bytes are running differences.
  std::vector<uint8_t> delta = {0xFF, 0xFE, 0xFF, 0x02, 0x01, 0xFF};  // channel 0 then channel 1
  // The input holds all bytes of channel 0 and then all of channel 1, while the output interleaves
  // them: channel 0 fills positions 0, 2 and 4, channel 1 positions 1, 3 and 5.
  out = RunOver(vm, Hex(kDelta), delta, {2});
  // channel 0: 0-0xFF=1, 1-0xFE=3, 3-0xFF=4; channel 1: 0-2=0xFE, 0xFE-1=0xFD, 0xFD-0xFF=0xFE
  EXPECT_EQ(out, std::string("\x01\xFE\x03\xFD\x04\xFE", 6));
}

TEST(StandardFilters, CaseCodedText) {
  FilterVm vm;
  vm.AllocateMemory();
  FilterProgram program;
  VmCommand command;
  command.opcode = kVmStandard;
  command.op1.kind = kVmOperandImmediate;
  command.op1.value = 7;
  // This routine is reached through a hand-built command with the number 7 instead of program
  // code, so Compile plays no part. The second command has to be a return, which ends the run.
  program.Commands = {command, VmCommand()};
  program.Commands[1].opcode = kVmRet;
  // The literal is split because a hex escape takes every hex digit that follows: "\x02b" and
  // "\x02Ac" would each be read as one longer escape.
  const std::string block = std::string("a\x02\x02") + "b\x02" "Ac\x02";  // ends in a lone 2
  std::memset(vm.Memory(), 0, kVmMemorySize);
  vm.CopyToMemory(0, reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()));
  PrepareRun(program, static_cast<uint32_t>(block.size()));
  vm.RunProgram(program);
  // Eight input bytes become six, since each 2 merges with the byte after it, so the length must
  // come from OutputSize and not from the block.
  std::string out(reinterpret_cast<const char*>(vm.Memory()) + program.OutputAddress, program.OutputSize);
  // "\x02\x02" is 2, "\x02A" is 'A' - 32, and the lone 2 pairs with the first output byte 'a'.
  EXPECT_EQ(out, std::string("a\x02" "b!c", 5) + static_cast<char>('a' - 32));
}

}  // namespace
