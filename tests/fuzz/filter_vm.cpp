// The filter machine on hostile programs: compiling and running any code,
// with any registers and block, stays inside the machine's memory and ends
// within the command budget. Bytes 0-27 are the start registers R0..R6, then
// 2 bytes block length, then the program code; the block is the code again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/filter_vm.h"
#include "codec/stream_format.h"
#include "crypto/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 31) return 0;
  BuildCrcTable();
  static FilterVm* vm = nullptr;
  if (vm == nullptr) {
    vm = new FilterVm();
    vm->AllocateMemory();
  }
  FilterProgram program;
  const uint8_t* code = data + 30;
  uint32_t codeSize = static_cast<uint32_t>(size - 30);
  vm->Compile(code, codeSize, program);
  // Programs whose loops spin end by the budget; a small allowance keeps
  // such runs short so the fuzzer gets on.
  vm->CommandAllowance = 1 << 20;
  for (int i = 0; i < 7; ++i) program.InitRegisters[i] = FilterVm::GetU32(data + 4 * i);
  uint32_t length = (uint32_t(data[28]) << 8 | data[29]) * 4;
  program.GlobalData.assign(stream29::kGlobalFixedSize, 0);
  for (int i = 0; i < 7; ++i) FilterVm::PutU32(program.GlobalData.data() + 4 * i, program.InitRegisters[i]);
  FilterVm::PutU32(program.GlobalData.data() + stream29::kGlobalBlockLength, length);
  vm->CopyToMemory(0, code, codeSize);
  vm->RunProgram(program);
  if (program.OutputSize > 0) {
    volatile uint8_t last = vm->Memory()[program.OutputAddress + program.OutputSize - 1];
    (void)last;
  }
  return 0;
}
