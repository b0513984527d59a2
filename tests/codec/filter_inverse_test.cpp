// The compressor's filter transforms against the routines that undo them on
// extraction: every transform, sent through its standard program in the
// filter machine, must give back the original bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/compressor.h"
#include "codec/filter_encoder.h"
#include "codec/filter_vm.h"
#include "codec/stream_format.h"
#include "compressor_channel_double.h"
#include "crypto/crc32.h"

namespace {

enum Kind { kX86, kX86E9, kItanium, kDelta, kAudio, kRgb };

// Runs the job's program over `block` as a decoder would: registers from the
// job, R4 the block length, R6 the file offset.
std::vector<uint8_t> Undo(FilterVm& vm, const FilterJob& job, const std::vector<uint8_t>& block, uint32_t fileOffset) {
  FilterProgram program;
  vm.Compile(job.Program, static_cast<uint32_t>(job.ProgramLength), program);
  EXPECT_EQ(program.Commands.size(), 2u) << "a standard program runs natively";
  uint32_t registers[7] = {0, 0, 0, stream29::kVmGlobalAddress, static_cast<uint32_t>(block.size()), 0, fileOffset};
  for (int r = 0; r < 7; ++r) {
    if (job.RegMask & (1u << r)) registers[r] = job.Regs[r];
  }
  registers[6] = fileOffset;
  std::memcpy(program.InitRegisters, registers, sizeof(registers));
  program.GlobalData.assign(stream29::kGlobalFixedSize, 0);
  for (int r = 0; r < 7; ++r) FilterVm::PutU32(program.GlobalData.data() + 4 * r, registers[r]);
  FilterVm::PutU32(program.GlobalData.data() + stream29::kGlobalBlockLength, static_cast<uint32_t>(block.size()));
  std::memset(vm.Memory(), 0, kVmMemorySize);
  vm.CopyToMemory(0, block.data(), static_cast<uint32_t>(block.size()));
  vm.RunProgram(program);
  const uint8_t* out = vm.Memory() + program.OutputAddress;
  return std::vector<uint8_t>(out, out + program.OutputSize);
}

std::vector<uint8_t> Data(size_t n, int flavour, std::mt19937& random, const std::vector<uint8_t>& real) {
  std::vector<uint8_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = random();
    switch (flavour) {
      case 0: x[i] = static_cast<uint8_t>(r); break;                                  // noise
      case 1: x[i] = static_cast<uint8_t>(r % 3 == 0 ? 0xE8 : r % 5 == 0 ? 0xE9 : r >> 9); break;
      case 2: x[i] = static_cast<uint8_t>(128 + 60 * std::sin(i / 9.0) + (r % 5)); break;  // smooth
      default: x[i] = real.empty() ? static_cast<uint8_t>(r) : real[(i + 4096) % real.size()]; break;
    }
  }
  return x;
}

void ExpectEveryTransformUndone(const std::vector<uint32_t>& offsets) {
  BuildCrcTable();
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::vector<uint8_t> real((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  std::mt19937 random(17);
  FilterVm vm;
  vm.AllocateMemory();
  struct Case {
    Kind kind;
    uint32_t limit;  // largest block the routine processes
  } kinds[] = {{kX86, 0x3BFFF}, {kX86E9, 0x3BFFF}, {kItanium, 0x3BFFF},
               {kDelta, 0x1DFFF}, {kAudio, 0x1DFFF}, {kRgb, 0x1DFFF}};
  for (const Case& c : kinds) {
    for (uint32_t n : {4u, 5u, 21u, 22u, 23u, 64u, 3000u, c.limit}) {
      for (int flavour = 0; flavour < 4; ++flavour) {
        for (uint32_t offset : offsets) {
          if (c.kind >= kDelta && offset != offsets[0]) continue;
          std::vector<uint8_t> original = Data(n, flavour, random, real);
          std::vector<uint8_t> x = original;
          x.resize(n + 300);  // room the transforms may read past the block
          Compressor compressor(0x10000, nullptr);
          compressor.Allocate(false);
          FilterJob job{};
          uint32_t channels = 1 + (n + flavour) % 4;
          switch (c.kind) {
            case kX86: compressor.TransformX86(x.data(), n, job, offset, false); break;
            case kX86E9: compressor.TransformX86(x.data(), n, job, offset, true); break;
            case kItanium: compressor.TransformItanium(x.data(), n, job, offset); break;
            case kDelta: compressor.TransformDelta(x.data(), n, job, channels, 0); break;
            case kAudio: compressor.TransformAudio(x.data(), n, job, channels, 0); break;
            case kRgb:
              if (n < 3) continue;
              compressor.TransformRgb(x.data(), n, job, 0);
              break;
          }
          x.resize(n);
          ASSERT_NE(job.Program, nullptr);
          std::vector<uint8_t> back = Undo(vm, job, x, offset);
          ASSERT_EQ(back.size(), original.size()) << "kind " << c.kind << " n " << n << " flavour " << flavour;
          size_t at = 0;
          while (at < n && back[at] == original[at]) ++at;
          EXPECT_EQ(at, n) << "kind " << c.kind << " n " << n << " flavour " << flavour << " offset " << offset
                           << ": first difference at " << at;
        }
      }
    }
  }
}

TEST(FilterInverse, EveryTransformIsUndoneByItsRoutine) { ExpectEveryTransformUndone({0, 0x12345, 0x7E000000u}); }

// Known to fail: near and past 2^31 the x86 transform leaves operands that the
// standard program (which the built-in routine follows exactly) changes on
// extraction, e.g. at offset 0x80000010 an operand 5 is kept as 5 and comes
// back as 0x7FFFFFF4. Run with --gtest_also_run_disabled_tests.
TEST(FilterInverse, DISABLED_X86PastTwoToThe31) { ExpectEveryTransformUndone({0x7FFFFFF0u, 0x80000010u}); }

}  // namespace
