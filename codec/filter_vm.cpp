/*
 * Turns filter bytecode into command lists and runs them on a private memory image with eight
 * registers. Compile swaps a program it recognises for a single command that calls a native
 * routine, and decodes and specialises the rest. RunProgram loads registers and global data, hands
 * the commands to Interpret, and reads the place and size of the result back from the global area.
 * The block to filter must already be in Mem, at address 0 for the native routines. Interpret
 * draws on CommandAllowance, which carries over from one run to the next and so bounds the total
 * work.
 */
#include "codec/filter_vm.h"

#include <cstring>
#include <cstdlib>

#include "codec/stream_format.h"
#include "crypto/crc32.h"

namespace {

// The low two bits are a count and the others are single flags. Compile uses them to decode
// operands and Specialise to follow the life of the flags.
enum OpAttribute : uint8_t {
  kOperandMask = 3,   // operand count 0..2
  kByteMode = 4,      // may work on bytes
  kJump = 8,          // jump or call: one operand, its immediate is a target
  kControl = 16,      // transfers control (jump, call, return)
  kReadsFlags = 32,
  kSetsFlags = 64,
};

// Indexed by opcode number, so the order must match the opcode constants. A wrong operand count
// would shift the decoding of everything after it, and a wrong flag bit would let Specialise drop
// flags still in use.
constexpr uint8_t kOpAttributes[kVmSourceOpcodes] = {
    /* mov  */ 2 | kByteMode,
    /* cmp  */ 2 | kByteMode | kSetsFlags,
    /* add  */ 2 | kByteMode | kSetsFlags,
    /* sub  */ 2 | kByteMode | kSetsFlags,
    /* jz   */ 1 | kJump | kControl | kReadsFlags,
    /* jnz  */ 1 | kJump | kControl | kReadsFlags,
    /* inc  */ 1 | kByteMode | kSetsFlags,
    /* dec  */ 1 | kByteMode | kSetsFlags,
    /* jmp  */ 1 | kJump | kControl,
    /* xor  */ 2 | kByteMode | kSetsFlags,
    /* and  */ 2 | kByteMode | kSetsFlags,
    /* or   */ 2 | kByteMode | kSetsFlags,
    /* test */ 2 | kByteMode | kSetsFlags,
    /* js   */ 1 | kJump | kControl | kReadsFlags,
    /* jns  */ 1 | kJump | kControl | kReadsFlags,
    /* jb   */ 1 | kJump | kControl | kReadsFlags,
    /* jbe  */ 1 | kJump | kControl | kReadsFlags,
    /* ja   */ 1 | kJump | kControl | kReadsFlags,
    /* jae  */ 1 | kJump | kControl | kReadsFlags,
    /* push */ 1,
    /* pop  */ 1,
    /* call */ 1 | kJump | kControl,
    /* ret  */ 0 | kControl,
    /* not  */ 1 | kByteMode,
    /* shl  */ 2 | kByteMode | kSetsFlags,
    /* shr  */ 2 | kByteMode | kSetsFlags,
    /* sar  */ 2 | kByteMode | kSetsFlags,
    /* neg  */ 1 | kByteMode | kSetsFlags,
    /* pusha*/ 0,
    /* popa */ 0,
    /* pushf*/ 0 | kReadsFlags,
    /* popf */ 0 | kSetsFlags,
    /* movzx*/ 2,
    /* movsx*/ 2,
    /* xchg */ 2 | kByteMode,
    /* mul  */ 2 | kByteMode,
    /* div  */ 2 | kByteMode,
    /* adc  */ 2 | kByteMode | kReadsFlags | kSetsFlags,
    /* sbb  */ 2 | kByteMode | kReadsFlags | kSetsFlags,
    /* print*/ 0,
};

// Length and CRC must both match. The routine number becomes the operand of the kVmStandard
// command.
struct StandardFilter {
  uint32_t length;
  uint32_t crc;
  int routine;
};

constexpr StandardFilter kStandardFilters[] = {
    {53, 0xAD576887u, 1}, {57, 0x3CD7E57Eu, 2},  {120, 0x3769893Fu, 3}, {29, 0x0E06077Du, 6},
    {149, 0x1C2C5DC8u, 4}, {216, 0xBC85E701u, 5}, {40, 0x46B9C560u, 7},
};

// These numbers have to match the third column of the table above. 0 is left out because
// IdentifyStandardFilter returns it for no match.
enum StandardRoutine { kE8 = 1, kE8E9 = 2, kItanium = 3, kRgb = 4, kAudio = 5, kDelta = 6, kCaseText = 7 };

constexpr uint32_t kMaxX86Block = 0x3BFFF;
// Media routines write their output right behind the input, so a block may take only half the
// space: 2 * 0x1DFFF is 0x3BFFE, still within the limit for the in-place code filters.
constexpr uint32_t kMaxMediaBlock = 0x1DFFF;
constexpr uint32_t kGlobalBase = stream29::kVmGlobalAddress;

// A zero result sets the zero flag alone. The sign flag is masked straight out of the result
// without a shift.
inline uint32_t FlagsOf(uint32_t r) { return r == 0 ? kVmFlagZero : (r & kVmFlagSign); }

uint32_t GetBits(const uint8_t* data, uint32_t bit, uint32_t width) {
  uint32_t v = FilterVm::GetU32(data + bit / 8) >> (bit & 7);
  return v & (0xFFFFFFFFu >> (32 - width));
}

// The value is not masked, so excess bits would spill into the neighbouring field. Callers cut it
// to width first.
void PutBits(uint8_t* data, uint32_t value, uint32_t bit, uint32_t width) {
  uint8_t* place = data + bit / 8;
  uint32_t shift = bit & 7;
  uint32_t mask = ~((0xFFFFFFFFu >> (32 - width)) << shift);
  FilterVm::PutU32(place, (FilterVm::GetU32(place) & mask) | (value << shift));
}

}  // namespace

FilterVm::FilterVm() = default;

FilterVm::~FilterVm() { delete[] Mem; }

// Memory is created at first use, zeroed, and kept for later runs, so each run sees what earlier
// ones left behind.
void FilterVm::AllocateMemory() {
  if (Mem != nullptr) return;
  Mem = new uint8_t[kVmMemorySize + 4];
  std::memset(Mem, 0, kVmMemorySize + 4);
}

void FilterVm::PutU32(uint8_t* place, uint32_t value) {
  place[0] = static_cast<uint8_t>(value);
  place[1] = static_cast<uint8_t>(value >> 8);
  place[2] = static_cast<uint8_t>(value >> 16);
  place[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t FilterVm::GetU32(const uint8_t* place) {
  return uint32_t(place[0]) | (uint32_t(place[1]) << 8) | (uint32_t(place[2]) << 16) |
         (uint32_t(place[3]) << 24);
}

// AllocateMemory must have run. An address out of range or data already in place is ignored, and a
// copy past the end is cut short. memmove is needed because the data may lie inside Mem itself,
// for example as the output of an earlier filter.
void FilterVm::CopyToMemory(uint32_t address, const uint8_t* data, uint32_t size) {
  if (address >= kVmMemorySize || Mem + address == data) return;
  uint32_t room = kVmMemorySize - address;
  std::memmove(Mem + address, data, size < room ? size : room);
}

uint32_t FilterVm::ReadNumber(BitReader& reader) {
  switch (reader.ReadBits(2)) {
    case 0:
      return reader.ReadBits(4);
    case 1: {
      uint32_t value = reader.Peek16() >> 8;
      // In the one-byte form four zero bits at the top mark a small negative number. They are
      // skipped and the next eight bits become the low byte, so 01 0000 11111110 gives 0xFFFFFFFE.
      if ((value >> 4) == 0) {
        reader.Skip(4);
        return 0xFFFFFF00u | reader.ReadBits(8);
      }
      reader.Skip(8);
      return value;
    }
    case 2:
      return reader.ReadBits(16);
    default: {
      uint32_t high = reader.ReadBits(16);
      return (high << 16) | reader.ReadBits(16);
    }
  }
}

// The CRC covers the whole program, its check byte included. Entry 1 of a built CRC table is not
// zero, so it serves as the sign that the table still has to be built.
int FilterVm::IdentifyStandardFilter(const uint8_t* code, uint32_t size) {
  if (CrcTable[1] == 0) BuildCrcTable();
  uint32_t crc = ~Crc32Update(0xFFFFFFFFu, code, size);
  for (const StandardFilter& filter : kStandardFilters) {
    if (filter.length == size && filter.crc == crc) return filter.routine;
  }
  return 0;
}

// The leading bits choose the form: 1rrr is a register, 00 an immediate, 010rrr memory at a
// register, 0110rrr memory at a register plus a number, and 0111 memory at a plain number. Bits
// starting 1011 therefore name register 3.
void FilterVm::ParseOperand(VmOperand& op, bool byteMode) {
  uint32_t bits = Peek16();
  op = VmOperand();
  if (bits & 0x8000) {
    op.kind = kVmOperandRegister;
    op.value = (bits >> 12) & 7;
    Skip(4);
  } else if ((bits & 0xC000) == 0) {
    op.kind = kVmOperandImmediate;
    Skip(2);
    // Byte-mode immediates are eight plain bits. Others use the variable-length number form.
    op.value = byteMode ? ReadBits(8) : ReadNumber(*this);
  } else if ((bits & 0x2000) == 0) {
    op.kind = kVmOperandMemory;
    op.hasBase = true;
    op.baseRegister = static_cast<uint8_t>((bits >> 10) & 7);
    Skip(6);
  } else if ((bits & 0x1000) == 0) {
    op.kind = kVmOperandMemory;
    op.hasBase = true;
    op.baseRegister = static_cast<uint8_t>((bits >> 9) & 7);
    Skip(7);
    op.displacement = ReadNumber(*this);
  } else {
    op.kind = kVmOperandMemory;
    Skip(4);
    op.displacement = ReadNumber(*this);
  }
}

// A program is valid when its first byte equals the XOR of all others. An empty or failing one
// compiles to a lone return, so it can still be run and does nothing.
void FilterVm::Compile(const uint8_t* code, uint32_t size, FilterProgram& program) {
  ResetBits();
  uint32_t codeSize = size < static_cast<uint32_t>(kBufferSize) ? size : static_cast<uint32_t>(kBufferSize);
  std::memcpy(InBuffer, code, codeSize);
  // The decoder looks up to 16 bits ahead, and an instruction may run over the end. The zeroed
  // slack makes those reads give zeros instead of leftovers from an earlier program.
  std::memset(InBuffer + codeSize, 0, kBufferSlack);
  std::vector<VmCommand>& commands = program.Commands;
  commands.clear();
  program.StaticData.clear();

  uint8_t sum = 0;
  for (uint32_t i = 1; i < codeSize; ++i) sum ^= code[i];
  // Decoding starts behind the check byte.
  InAddr = 1;
  bool parsed = false;
  if (codeSize > 0 && sum == code[0]) {
    int routine = IdentifyStandardFilter(code, size);
    if (routine != 0) {
      VmCommand command;
      command.opcode = kVmStandard;
      command.op1.kind = kVmOperandImmediate;
      command.op1.value = static_cast<uint32_t>(routine);
      commands.push_back(command);
    } else {
      parsed = true;
      const int32_t end = static_cast<int32_t>(codeSize);
      // A leading 1 bit announces static data, whose length is stored less one. The loop also
      // stops at the end of the code, so a huge count cannot grow the vector beyond the input.
      if (ReadBits(1)) {
        uint32_t count = ReadNumber(*this) + 1;
        for (uint32_t i = 0; i < count && InAddr < end; ++i)
          program.StaticData.push_back(static_cast<uint8_t>(ReadBits(8)));
      }
      while (InAddr < end) {
        VmCommand command;
        uint32_t bits = Peek16();
        // Opcodes 0..7 take four bits with the top one clear, and 8..39 take six bits with it set.
        // The six-bit value is then 32..63, and taking away 24 keeps it inside the attribute
        // table.
        if (bits & 0x8000) {
          command.opcode = static_cast<uint8_t>((bits >> 10) - 24);
          Skip(6);
        } else {
          command.opcode = static_cast<uint8_t>(bits >> 12);
          Skip(4);
        }
        uint8_t attributes = kOpAttributes[command.opcode];
        if (attributes & kByteMode) command.byteMode = ReadBits(1) != 0;
        int operands = attributes & kOperandMask;
        if (operands >= 1) ParseOperand(command.op1, command.byteMode);
        if (operands == 2) ParseOperand(command.op2, command.byteMode);
        // Only immediate targets are translated here. Register and memory targets are used at run
        // time as command indexes as they stand.
        if ((attributes & kJump) && command.op1.kind == kVmOperandImmediate) {
          uint32_t target = command.op1.value;
          uint32_t self = static_cast<uint32_t>(commands.size());
          // From 256 up the target is an absolute command index plus 256. Smaller values are
          // relative to this command: 0..7 stand for themselves, 8..15 for -8..-1, 16..135 for
          // 8..127 and 136..255 for -128..-9. So 15 in command 20 gives 19.
          if (target >= 256) {
            target -= 256;
          } else {
            int32_t delta = static_cast<int32_t>(target);
            if (delta >= 136) delta -= 264;
            else if (delta >= 16) delta -= 8;
            else if (delta >= 8) delta -= 16;
            // A jump to before the first command wraps to a huge index, which Interpret treats as
            // the end of the program.
            target = self + static_cast<uint32_t>(delta);
          }
          command.op1.value = target;
        }
        commands.push_back(command);
      }
    }
  }
  // The final return gives a program that runs off its end a normal exit, and guarantees that
  // commands[0] exists for RunProgram.
  VmCommand ret;
  ret.opcode = kVmRet;
  commands.push_back(ret);
  if (parsed) Specialise(commands);
}

// Picks forms with the operand size fixed in the opcode, and for arithmetic also leaves out the
// flags where nobody can see them. Mov sets no flags and cmp exists for them, so both are swapped
// without looking ahead.
void FilterVm::Specialise(std::vector<VmCommand>& commands) {
  for (size_t i = 0; i < commands.size(); ++i) {
    VmCommand& command = commands[i];
    switch (command.opcode) {
      case kVmMov:
        command.opcode = command.byteMode ? kVmMovB : kVmMovD;
        continue;
      case kVmCmp:
        command.opcode = command.byteMode ? kVmCmpB : kVmCmpD;
        continue;
      case kVmAdd: case kVmSub: case kVmInc: case kVmDec: case kVmNeg:
        break;
      default:
        continue;
    }
    // Drop the flag work only when a later command overwrites the flags
    // before anything can look at them.
    bool flagsDead = false;
    // In add, mov, cmp the cmp overwrites the flags unread, so the add needs none. The scan goes
    // forward over commands not yet rewritten, whose opcodes are still valid indexes into the
    // attribute table.
    for (size_t j = i + 1; j < commands.size(); ++j) {
      uint8_t opcode = commands[j].opcode;
      if (opcode >= kVmSourceOpcodes) break;
      uint8_t attributes = kOpAttributes[opcode];
      // A jump, call or return ends the scan too, because the code at the other end may read the
      // flags.
      if (attributes & (kControl | kReadsFlags)) break;
      if (attributes & kSetsFlags) {
        flagsDead = true;
        break;
      }
    }
    if (!flagsDead) continue;
    bool byteMode = command.byteMode;
    switch (command.opcode) {
      case kVmAdd: command.opcode = byteMode ? kVmAddB : kVmAddD; break;
      case kVmSub: command.opcode = byteMode ? kVmSubB : kVmSubD; break;
      case kVmInc: command.opcode = byteMode ? kVmIncB : kVmIncD; break;
      case kVmDec: command.opcode = byteMode ? kVmDecB : kVmDecD; break;
      default: command.opcode = byteMode ? kVmNegB : kVmNegD; break;
    }
  }
}

// Memory is not cleared between runs; only the global and static bytes supplied by the program are
// written over it. Output place and size are left in the program for the caller.
void FilterVm::RunProgram(FilterProgram& program) {
  AllocateMemory();
  std::memcpy(R, program.InitRegisters, sizeof(program.InitRegisters));
  uint32_t globalSize = static_cast<uint32_t>(program.GlobalData.size());
  if (globalSize > kVmGlobalAreaSize) globalSize = kVmGlobalAreaSize;
  if (globalSize > 0) std::memcpy(Mem + kGlobalBase, program.GlobalData.data(), globalSize);
  // Static data follows the global data directly and gets only the room that is left in the area,
  // so the two together never leave it.
  uint32_t staticSize = static_cast<uint32_t>(program.StaticData.size());
  if (staticSize > kVmGlobalAreaSize - globalSize) staticSize = kVmGlobalAreaSize - globalSize;
  if (staticSize > 0) std::memcpy(Mem + kGlobalBase + globalSize, program.StaticData.data(), staticSize);
  // This overrides whatever InitRegisters held for register 7. A return at this stack level ends
  // the program.
  R[7] = stream29::kVmStackTop;
  Flags = 0;

  // With SharedCommands set, a failure rewrites the shared list, so every program using it is
  // disabled as well.
  std::vector<VmCommand>& commands = program.SharedCommands ? *program.SharedCommands : program.Commands;
  if (!commands.empty() && !Interpret(commands)) {
    // A failed program does nothing from now on.
    commands[0] = VmCommand();
    commands[0].opcode = kVmRet;
  }

  // Read back even after a failed run. The code filters work in place and leave both words as
  // loaded, while the media routines set the address to the byte behind their input.
  uint32_t address = GetU32(Mem + kGlobalBase + stream29::kGlobalOutputAddress) & kVmMemoryMask;
  uint32_t size = GetU32(Mem + kGlobalBase + stream29::kGlobalBlockLength) & kVmMemoryMask;
  // A result reaching past the memory is replaced by an empty one at address 0.
  if (address + size > kVmMemoryMask) address = size = 0;
  program.OutputAddress = address;
  program.OutputSize = size;
}

namespace {

// Operand access for the interpreter. Memory addresses wrap at 256 KB; the
// 4 spare bytes behind the memory keep a 32-bit access at the last address
// in bounds.
struct OperandAccess {
  // Both pointers are borrowed from the FilterVm and must outlive this object.
  uint32_t* R;
  uint8_t* Mem;

  uint8_t* MemoryPlace(const VmOperand& op) const {
    // The sum wraps at 32 bits before it is masked, so a displacement of 0xFFFFFFFC reaches four
    // bytes below the base register.
    uint32_t address = op.displacement + (op.hasBase ? R[op.baseRegister] : 0);
    return Mem + (address & kVmMemoryMask);
  }
  uint32_t Get(const VmOperand& op, bool byteMode) const {
    switch (op.kind) {
      case kVmOperandRegister:
        return byteMode ? (R[op.value] & 0xFF) : R[op.value];
      case kVmOperandImmediate:
        return byteMode ? (op.value & 0xFF) : op.value;
      case kVmOperandMemory: {
        const uint8_t* place = MemoryPlace(op);
        return byteMode ? *place : FilterVm::GetU32(place);
      }
      default:
        return 0;
    }
  }
  void Set(VmOperand& op, bool byteMode, uint32_t value) const {
    switch (op.kind) {
      case kVmOperandRegister:
        // A byte write keeps the upper 24 bits of the register. Movzx and movsx write all 32 bits
        // instead.
        R[op.value] = byteMode ? ((R[op.value] & ~0xFFu) | (value & 0xFF)) : value;
        break;
      case kVmOperandImmediate:
        // Writing to an immediate changes the command itself, and the new value is still there
        // when the command runs again.
        op.value = byteMode ? ((op.value & ~0xFFu) | (value & 0xFF)) : value;
        break;
      case kVmOperandMemory: {
        uint8_t* place = MemoryPlace(op);
        if (byteMode) *place = static_cast<uint8_t>(value);
        else FilterVm::PutU32(place, value);
        break;
      }
      default:
        break;
    }
  }
  uint32_t Load(uint32_t address) const { return FilterVm::GetU32(Mem + (address & kVmMemoryMask)); }
  void Store(uint32_t address, uint32_t value) const { FilterVm::PutU32(Mem + (address & kVmMemoryMask), value); }
};

}  // namespace

// Returns true when the program ends by a return at the top stack level, by a transfer outside the
// list or by running past its end, and false when the budget is used up.
bool FilterVm::Interpret(std::vector<VmCommand>& commands) {
  const uint32_t count = static_cast<uint32_t>(commands.size());
  const OperandAccess access{R, Mem};
  // A single run gets at most kVmCommandBudget commands, or less when the allowance shared by all
  // runs is nearly spent.
  const uint32_t budgetStart =
      CommandAllowance < kVmCommandBudget ? static_cast<uint32_t>(CommandAllowance) : kVmCommandBudget;
  uint32_t budget = budgetStart;
  // Whatever way the run ends, what it used comes off the allowance.
  struct Charge {
    uint64_t& allowance;
    const uint32_t& left;
    uint32_t start;
    // left is a reference to the live counter, so the destructor sees its final value on every
    // return path.
    ~Charge() { allowance -= start - left; }
  } charge{CommandAllowance, budget, budgetStart};
  // With no allowance left nothing runs, and RunProgram then disables the program as it does after
  // any other failure.
  if (budget == 0) return false;
  uint32_t ip = 0;
  while (ip < count) {
    VmCommand& command = commands[ip];
    VmOperand& op1 = command.op1;
    VmOperand& op2 = command.op2;
    const bool b = command.byteMode;
    // Jumps and returns overwrite this. Targets count commands, not bytes.
    uint32_t next = ip + 1;
    switch (command.opcode) {
      case kVmMov:
        access.Set(op1, b, access.Get(op2, b));
        break;
      case kVmCmp: case kVmCmpB: case kVmCmpD: {
        bool byteMode = command.opcode == kVmCmp ? b : command.opcode == kVmCmpB;
        uint32_t v1 = access.Get(op1, byteMode);
        uint32_t r = v1 - access.Get(op2, byteMode);
        // Carry means a borrow: 3 - 5 wraps to 0xFFFFFFFE, which is larger than 3.
        Flags = r == 0 ? kVmFlagZero : ((r > v1 ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        break;
      }
      case kVmAdd: {
        uint32_t v1 = access.Get(op1, b);
        uint32_t r = v1 + access.Get(op2, b);
        // Carry stands beside the zero flag: the standard programs need a
        // wrap to exactly 0 to carry.
        Flags = (r < v1 ? kVmFlagCarry : 0) | FlagsOf(r);
        access.Set(op1, b, r);
        break;
      }
      case kVmSub: {
        uint32_t v1 = access.Get(op1, b);
        uint32_t r = v1 - access.Get(op2, b);
        Flags = r == 0 ? kVmFlagZero : ((r > v1 ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        access.Set(op1, b, r);
        break;
      }
      case kVmJz:
        if (Flags & kVmFlagZero) next = access.Get(op1, false);
        break;
      case kVmJnz:
        if (!(Flags & kVmFlagZero)) next = access.Get(op1, false);
        break;
      case kVmInc: {
        uint32_t r = access.Get(op1, b) + 1;
        Flags = FlagsOf(r);
        access.Set(op1, b, r);
        break;
      }
      case kVmDec: {
        uint32_t r = access.Get(op1, b) - 1;
        Flags = FlagsOf(r);
        access.Set(op1, b, r);
        break;
      }
      case kVmJmp:
        next = access.Get(op1, false);
        break;
      case kVmXor: {
        uint32_t r = access.Get(op1, b) ^ access.Get(op2, b);
        Flags = FlagsOf(r);
        access.Set(op1, b, r);
        break;
      }
      case kVmAnd: {
        uint32_t r = access.Get(op1, b) & access.Get(op2, b);
        Flags = FlagsOf(r);
        access.Set(op1, b, r);
        break;
      }
      case kVmOr: {
        uint32_t r = access.Get(op1, b) | access.Get(op2, b);
        Flags = FlagsOf(r);
        access.Set(op1, b, r);
        break;
      }
      case kVmTest:
        Flags = FlagsOf(access.Get(op1, b) & access.Get(op2, b));
        break;
      case kVmJs:
        if (Flags & kVmFlagSign) next = access.Get(op1, false);
        break;
      case kVmJns:
        if (!(Flags & kVmFlagSign)) next = access.Get(op1, false);
        break;
      case kVmJb:
        if (Flags & kVmFlagCarry) next = access.Get(op1, false);
        break;
      case kVmJbe:
        if (Flags & (kVmFlagCarry | kVmFlagZero)) next = access.Get(op1, false);
        break;
      case kVmJa:
        if (!(Flags & (kVmFlagCarry | kVmFlagZero))) next = access.Get(op1, false);
        break;
      case kVmJae:
        if (!(Flags & kVmFlagCarry)) next = access.Get(op1, false);
        break;
      case kVmPush:
        // The stack pointer moves before the operand is read, so pushing register 7 stores the
        // lowered value.
        R[7] -= 4;
        access.Store(R[7], access.Get(op1, false));
        break;
      case kVmPop:
        access.Set(op1, false, access.Load(R[7]));
        R[7] += 4;
        break;
      case kVmCall:
        R[7] -= 4;
        // The return address is a command index, stored in VM memory like any other pushed value.
        access.Store(R[7], ip + 1);
        next = access.Get(op1, false);
        break;
      case kVmRet:
        // A return with nothing left on the stack ends the program. Deeper returns pop a command
        // index.
        if (R[7] >= stream29::kVmStackTop) return true;
        next = access.Load(R[7]);
        R[7] += 4;
        break;
      case kVmNot:
        access.Set(op1, b, ~access.Get(op1, b));
        break;
      case kVmShl: case kVmShr: case kVmSar: {
        uint32_t v1 = access.Get(op1, b);
        uint32_t n = access.Get(op2, true) & 31;
        // Carry is the last bit shifted out, found by shifting one place less. 5 shifted right by
        // 1 gives 2 with carry from bit 0.
        uint32_t before = (n - 1) & 31;
        uint32_t r;
        uint32_t carry;
        if (command.opcode == kVmShl) {
          r = v1 << n;
          carry = (v1 << before) & 0x80000000u;
        } else {
          // The arithmetic shift repeats the sign bit, so it needs the signed type.
          r = command.opcode == kVmShr ? v1 >> n
                                       : static_cast<uint32_t>(static_cast<int32_t>(v1) >> n);
          carry = (v1 >> before) & 1;
        }
        // As with add, carry is kept even when the result is 0.
        Flags = (carry ? kVmFlagCarry : 0) | FlagsOf(r);
        access.Set(op1, b, r);
        break;
      }
      case kVmNeg: {
        uint32_t v1 = access.Get(op1, b);
        uint32_t r = 0u - v1;
        Flags = v1 == 0 ? kVmFlagZero : (kVmFlagCarry | (r & kVmFlagSign));
        access.Set(op1, b, r);
        break;
      }
      case kVmPusha: {
        // Register 7 is lowered only after the loop, so its value from before the instruction is
        // what gets saved.
        for (uint32_t i = 0; i < 8; ++i) access.Store(R[7] - 4 * (i + 1), R[i]);
        R[7] -= 32;
        break;
      }
      case kVmPopa: {
        // The first load already overwrites register 7, hence the copy. That load also restores
        // the stack pointer, so nothing is added afterwards.
        uint32_t base = R[7];
        for (uint32_t i = 0; i < 8; ++i) R[7 - i] = access.Load(base + 4 * i);
        break;
      }
      case kVmPushf:
        R[7] -= 4;
        access.Store(R[7], Flags);
        break;
      case kVmPopf:
        Flags = access.Load(R[7]);
        R[7] += 4;
        break;
      case kVmMovzx:
        access.Set(op1, false, access.Get(op2, true));
        break;
      case kVmMovsx:
        // The low byte is sign-extended, so 0x80 becomes 0xFFFFFF80.
        access.Set(op1, false, static_cast<uint32_t>(static_cast<int8_t>(access.Get(op2, true))));
        break;
      case kVmXchg: {
        // The first operand is saved because the next line overwrites it.
        uint32_t v1 = access.Get(op1, b);
        access.Set(op1, b, access.Get(op2, b));
        access.Set(op2, b, v1);
        break;
      }
      case kVmMul:
        access.Set(op1, b, access.Get(op1, b) * access.Get(op2, b));
        break;
      case kVmDiv: {
        uint32_t divisor = access.Get(op2, b);
        // Dividing by zero leaves the operand unchanged and the program goes on.
        if (divisor != 0) access.Set(op1, b, access.Get(op1, b) / divisor);
        break;
      }
      case kVmAdc: {
        uint32_t carryIn = Flags & kVmFlagCarry;
        uint32_t v1 = access.Get(op1, b);
        // The masked flag is added as a number, which counts as one only while kVmFlagCarry has
        // the value 1.
        uint32_t r = v1 + access.Get(op2, b) + carryIn;
        // With a carry coming in, a full wrap ends at the starting value: 7 + 0xFFFFFFFF + 1 is 7
        // again. r < v1 misses that, so equality is tested as well.
        Flags = r == 0 ? kVmFlagZero : (((r < v1 || (r == v1 && carryIn)) ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        access.Set(op1, b, r);
        break;
      }
      case kVmSbb: {
        uint32_t carryIn = Flags & kVmFlagCarry;
        uint32_t v1 = access.Get(op1, b);
        uint32_t r = v1 - access.Get(op2, b) - carryIn;
        // The same full wrap in the other direction: 7 - 0xFFFFFFFF - 1 is 7, and a borrow took
        // place.
        Flags = r == 0 ? kVmFlagZero : (((r > v1 || (r == v1 && carryIn)) ? kVmFlagCarry : 0) | (r & kVmFlagSign));
        access.Set(op1, b, r);
        break;
      }
      case kVmPrint:
        break;
      // From here on the opcodes come from Specialise. They leave Flags alone, which is valid
      // because a later command sets them before they are read.
      case kVmMovB: case kVmMovD: {
        bool byteMode = command.opcode == kVmMovB;
        access.Set(op1, byteMode, access.Get(op2, byteMode));
        break;
      }
      case kVmAddB: case kVmAddD: {
        bool byteMode = command.opcode == kVmAddB;
        access.Set(op1, byteMode, access.Get(op1, byteMode) + access.Get(op2, byteMode));
        break;
      }
      case kVmSubB: case kVmSubD: {
        bool byteMode = command.opcode == kVmSubB;
        access.Set(op1, byteMode, access.Get(op1, byteMode) - access.Get(op2, byteMode));
        break;
      }
      case kVmIncB: case kVmIncD: {
        bool byteMode = command.opcode == kVmIncB;
        access.Set(op1, byteMode, access.Get(op1, byteMode) + 1);
        break;
      }
      case kVmDecB: case kVmDecD: {
        bool byteMode = command.opcode == kVmDecB;
        access.Set(op1, byteMode, access.Get(op1, byteMode) - 1);
        break;
      }
      case kVmNegB: case kVmNegD: {
        bool byteMode = command.opcode == kVmNegB;
        access.Set(op1, byteMode, 0u - access.Get(op1, byteMode));
        break;
      }
      case kVmStandard:
        // A native routine counts as one command against the budget, however long the block is.
        RunStandardFilter(static_cast<int>(op1.value));
        break;
      default:
        break;
    }
    bool transfer = next != ip + 1 || command.opcode == kVmRet || command.opcode == kVmCall ||
                    command.opcode == kVmJmp;
    // Checked ahead of the budget, so a program that leaves by a jump on its last allowed command
    // still counts as finished.
    if (transfer && next >= count) return true;
    if (--budget == 0) return false;
    ip = next;
  }
  return true;
}

// The block starts at address 0, with its length in R[4], its file position in R[6] for the code
// filters, and parameters in R[0] and R[1]. A length outside a routine's limits leaves the data
// unfiltered.
void FilterVm::RunStandardFilter(int routine) {
  uint8_t* mem = Mem;
  const uint32_t length = R[4];
  switch (routine) {
    case kE8:
    case kE8E9: {
      // At least five bytes are needed for an opcode with its operand, and below 4 the loop bound
      // would wrap.
      if (length > kMaxX86Block || length < 5) return;
      const uint32_t fileOffset = R[6];
      for (uint32_t p = 0; p < length - 4;) {
        uint8_t b = mem[p++];
        if (b == 0xE8 || (routine == kE8E9 && b == 0xE9)) {
          uint32_t offset = p + fileOffset;
          int32_t address = static_cast<int32_t>(GetU32(mem + p));
          // Undoes TransformX86. A stored value of 0..0xFFFFFF is a target, so the position is
          // taken off: 0x1201 at 0x1001 gives 0x200. A negative value whose sum with the position
          // is not negative was lowered by 0x1000000 and gets that back. Anything else was never
          // changed.
          if (address < 0) {
            if (static_cast<int32_t>(static_cast<uint32_t>(address) + offset) >= 0)
              PutU32(mem + p, static_cast<uint32_t>(address) + 0x1000000u);
          } else if (address < 0x1000000) {
            PutU32(mem + p, static_cast<uint32_t>(address) - offset);
          }
          p += 4;
        }
      }
      return;
    }
    case kItanium: {
      // Bit fields are read four bytes at a time, and the last one in a bundle reaches three bytes
      // beyond it. The lower bound and the loop limit leave room for that.
      if (length > kMaxX86Block || length < 22) return;
      static constexpr uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
      uint32_t fileOffset = R[6] >> 4;
      for (uint32_t pos = 0; pos < length - 21; pos += 16, ++fileOffset) {
        uint8_t* bundle = mem + pos;
        int t = (bundle[0] & 0x1F) - 0x10;
        if (t < 0) continue;
        uint8_t mask = kMasks[t];
        for (uint32_t slot = 0; slot < 3; ++slot) {
          if (!(mask & (1u << slot))) continue;
          // The slots follow the five template bits. In each the opcode sits at bit 37 and the
          // displacement at bit 13.
          uint32_t start = 41 * slot + 5;
          if (GetBits(bundle, start + 37, 4) != 5) continue;
          uint32_t field = GetBits(bundle, start + 13, 20);
          // The encoder added the bundle number modulo 2^20. Taking it off with the same mask
          // restores the field and keeps PutBits inside its width.
          PutBits(bundle, (field - fileOffset) & 0xFFFFF, start + 13, 20);
        }
      }
      return;
    }
    case kDelta: {
      // The output goes right behind the input, and RunProgram picks the address up from this
      // word.
      PutU32(mem + kGlobalBase + stream29::kGlobalOutputAddress, length);
      if (length > kMaxMediaBlock) return;
      int32_t channels = static_cast<int32_t>(R[0]);
      if (channels <= 0) return;
      // Channels beyond the block length hold no bytes, so the cap just saves empty passes. The
      // step in the inner loop still has to use the full channel count.
      uint32_t channelCount = static_cast<uint32_t>(channels) < length ? static_cast<uint32_t>(channels) : length;
      uint32_t source = 0;
      for (uint32_t c = 0; c < channelCount; ++c) {
        uint8_t previous = 0;
        for (uint32_t place = length + c; place < 2 * length; place += static_cast<uint32_t>(channels)) {
          // The encoder stored previous minus current, so subtracting the stored byte gives the
          // current one: 0 - 246 is 10 modulo 256, then 10 - 253 is 13.
          previous = static_cast<uint8_t>(previous - mem[source++]);
          mem[place] = previous;
        }
      }
      return;
    }
    case kRgb: {
      PutU32(mem + kGlobalBase + stream29::kGlobalOutputAddress, length);
      if (length > kMaxMediaBlock) return;
      uint8_t* out = mem + length;
      // Signed 64-bit arithmetic lets a register value below 3 give a negative width instead of
      // wrapping.
      const int64_t width = static_cast<int64_t>(R[0]) - 3;
      const uint32_t redPosition = R[1];
      uint32_t source = 0;
      // Reads of the row above stay inside the memory even for a bad width.
      auto at = [mem, length](int64_t i) -> uint8_t {
        return mem[(static_cast<uint64_t>(length) + static_cast<uint64_t>(i)) & kVmMemoryMask];
      };
      for (uint32_t c = 0; c < 3; ++c) {
        uint32_t previous = 0;
        for (uint32_t i = c; i < length; i += 3) {
          uint32_t prediction = previous;
          int64_t upper = static_cast<int64_t>(i) - width;
          // The same condition as i >= width + 3 in TransformRgb. Both sides must switch to the
          // two-row prediction at the same byte.
          if (upper >= 3) {
            uint32_t above = at(upper);
            uint32_t aboveLeft = at(upper - 3);
            // The neighbours come from output already rebuilt, which holds the values the encoder
            // predicted from. Ties go to left, then above, as they do there.
            int32_t guess = static_cast<int32_t>(previous + above - aboveLeft);
            int32_t pa = std::abs(guess - static_cast<int32_t>(previous));
            int32_t pb = std::abs(guess - static_cast<int32_t>(above));
            int32_t pc = std::abs(guess - static_cast<int32_t>(aboveLeft));
            if (pa <= pb && pa <= pc) prediction = previous;
            else if (pb <= pc) prediction = above;
            else prediction = aboveLeft;
          }
          previous = (prediction - mem[source++]) & 0xFF;
          out[i] = static_cast<uint8_t>(previous);
        }
      }
      if (length >= 3) {
        // Runs after all three planes, since each pixel needs its finished middle byte. The length
        // test above keeps length - 2 from wrapping, and a start position beyond the block skips
        // the loop.
        for (uint32_t i = redPosition; i < length - 2; i += 3) {
          out[i] = static_cast<uint8_t>(out[i] + out[i + 1]);
          out[i + 2] = static_cast<uint8_t>(out[i + 2] + out[i + 1]);
        }
      }
      return;
    }
    case kAudio: {
      PutU32(mem + kGlobalBase + stream29::kGlobalOutputAddress, length);
      if (length > kMaxMediaBlock) return;
      int32_t channels = static_cast<int32_t>(R[0]);
      if (channels <= 0) return;
      uint32_t channelCount = static_cast<uint32_t>(channels) < length ? static_cast<uint32_t>(channels) : length;
      uint8_t* out = mem + length;
      uint32_t source = 0;
      for (uint32_t c = 0; c < channelCount; ++c) {
        uint32_t previousByte = 0;
        int32_t previousDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        uint32_t sums[7] = {};
        uint32_t n = 0;
        for (uint32_t i = c; i < length; i += static_cast<uint32_t>(channels), ++n) {
          // History, weights and error sums follow TransformAudio step for step. A single
          // different rounding or tie would send the weights apart and spoil the rest of the
          // channel.
          d3 = d2;
          d2 = previousDelta - d1;
          d1 = previousDelta;
          uint32_t prediction =
              (static_cast<uint32_t>(8 * static_cast<int32_t>(previousByte) + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
          uint32_t x = mem[source++];
          uint32_t value = (prediction - x) & 0xFF;
          out[i] = static_cast<uint8_t>(value);
          // The slope comes from the rebuilt byte, not from the stored residual, as the encoder
          // took it from the original.
          previousDelta = static_cast<int8_t>(static_cast<uint8_t>(value - previousByte));
          previousByte = value;
          int32_t d = static_cast<int8_t>(static_cast<uint8_t>(x)) * 8;
          sums[0] += static_cast<uint32_t>(std::abs(d));
          sums[1] += static_cast<uint32_t>(std::abs(d - d1));
          sums[2] += static_cast<uint32_t>(std::abs(d + d1));
          sums[3] += static_cast<uint32_t>(std::abs(d - d2));
          sums[4] += static_cast<uint32_t>(std::abs(d + d2));
          sums[5] += static_cast<uint32_t>(std::abs(d - d3));
          sums[6] += static_cast<uint32_t>(std::abs(d + d3));
          // The first adjustment comes after one byte, when all differences are still 0. The sums
          // are then equal and no weight moves.
          if ((n & 31) == 0) {
            uint32_t best = 0;
            for (uint32_t k = 1; k < 7; ++k) {
              if (sums[k] < sums[best]) best = k;
            }
            std::memset(sums, 0, sizeof(sums));
            switch (best) {
              case 1: if (k1 >= -16) --k1; break;
              // The limits differ by one: a weight may drop to -17 but rise only to 16. The
              // encoder has the same range.
              case 2: if (k1 < 16) ++k1; break;
              case 3: if (k2 >= -16) --k2; break;
              case 4: if (k2 < 16) ++k2; break;
              case 5: if (k3 >= -16) --k3; break;
              case 6: if (k3 < 16) ++k3; break;
              default: break;
            }
          }
        }
      }
      return;
    }
    case kCaseText: {
      if (length > kMaxMediaBlock) return;
      uint32_t source = 0;
      uint32_t target = length;
      while (source < length) {
        uint8_t b = mem[source++];
        // Byte 2 is an escape. The byte after it is lowered by 32, so 2 97 gives 65, and a doubled
        // 2 stands for a single literal 2.
        if (b == 2) {
          b = mem[source++];
          if (b != 2) b = static_cast<uint8_t>(b - 32);
        }
        mem[target++] = b;
      }
      // The output is shorter than the input by one byte for each escape, so this routine also has
      // to replace the block length that RunProgram reads as the result size.
      PutU32(mem + kGlobalBase + stream29::kGlobalBlockLength, target - length);
      PutU32(mem + kGlobalBase + stream29::kGlobalOutputAddress, length);
      return;
    }
    default:
      return;
  }
}
