/*
 * Rewrites byte ranges in place so that they code better, and emits for each one a record from
 * which the decoder can undo the change. ApplyFilters takes regions from the analyzer, runs one
 * transform on each region it accepts, and only then passes the finished jobs to
 * WriteFilterRecord. The transforms mirror the routines in FilterVm::RunStandardFilter step by
 * step, so arithmetic, tie-breaking and block limits have to change on both sides together. The
 * records share KnownFilters, KnownLengths, KnownCount, LastFilter and ForgetFilters, which let
 * later records leave out what earlier ones already said. Delta, audio and RGB build their result
 * in FilterBufA and copy it back, while x86 and Itanium patch operands where they stand.
 */
#include "codec/filter_encoder.h"

#include <cstring>

#include "codec/bit_output.h"
#include "codec/compressor.h"
#include "codec/stream_format.h"

namespace {

// FilterVm::Compile expects the first byte of a program to be the XOR of the rest, and recognises
// the program by its length and CRC. Changing a single byte here makes the program compile to a
// bare return.
const uint8_t kProgramE8[53] = {
    0x97, 0x1B, 0x01, 0x28, 0x07, 0x06, 0x98, 0x08, 0x00, 0x00, 0x00, 0xD1, 0x3A, 0x10, 0x15, 0x92, 0xEC, 0x50,
    0xCB, 0x99, 0x20, 0xB9, 0x25, 0xF0, 0x29, 0x19, 0x15, 0x53, 0x03, 0x12, 0xAE, 0x51, 0x10, 0x35, 0x59, 0x2B,
    0x60, 0x04, 0x15, 0x6D, 0x40, 0x66, 0xAB, 0x02, 0x34, 0x49, 0x04, 0x36, 0x02, 0x52, 0x3E, 0x97, 0x00};
const uint8_t kProgramE8E9[57] = {
    0x84, 0x1B, 0x01, 0x28, 0x11, 0x10, 0x69, 0x80, 0x80, 0x00, 0x00, 0x0D, 0x13, 0xA1, 0x01, 0xC6, 0x89, 0xD2, 0x80,
    0xAC, 0x97, 0x62, 0x85, 0x5C, 0xC9, 0x05, 0xC9, 0x2F, 0x81, 0x48, 0xC8, 0xAA, 0x98, 0x18, 0x95, 0x72, 0x88, 0x81,
    0xAA, 0xC9, 0x5B, 0x00, 0x20, 0xAB, 0x6A, 0x03, 0x35, 0x58, 0x11, 0xA2, 0x48, 0x21, 0xB0, 0x12, 0x91, 0xF4, 0xB8};
const uint8_t kProgramItanium[120] = {
    0x46, 0x9E, 0x08, 0x08, 0x0C, 0x0C, 0x00, 0x00, 0x0E, 0x0E, 0x08, 0x08, 0x00, 0x00, 0x08, 0x08, 0x00, 0x00, 0x6C,
    0x11, 0x5A, 0x04, 0xAC, 0x0C, 0xC4, 0xCC, 0x5C, 0x08, 0x18, 0x46, 0x24, 0x08, 0xF9, 0xA0, 0x44, 0x25, 0x12, 0x12,
    0x45, 0x85, 0x99, 0x0C, 0x14, 0x00, 0x26, 0x25, 0x58, 0x99, 0x90, 0x03, 0x38, 0x1A, 0x08, 0xDC, 0x02, 0x30, 0x0C,
    0x4E, 0xD1, 0x1D, 0x89, 0xA1, 0xE2, 0xD0, 0x55, 0x11, 0x33, 0x60, 0x8C, 0x5A, 0x23, 0x06, 0xDE, 0x06, 0x18, 0x00,
    0x7F, 0xFF, 0xFC, 0x4D, 0xCC, 0x19, 0x17, 0xB3, 0x06, 0xC4, 0x44, 0xB2, 0x32, 0x5A, 0x44, 0xC4, 0xA6, 0x01, 0xF4,
    0x24, 0x88, 0x83, 0x38, 0xCC, 0xC4, 0x11, 0x09, 0x87, 0xA6, 0xE0, 0x46, 0x02, 0xB2, 0x24, 0x03, 0xE2, 0xA0, 0x32,
    0x54, 0x83, 0x52, 0xC5, 0xB1, 0x70};
const uint8_t kProgramRgb[149] = {
    0xC5, 0x01, 0x9A, 0x41, 0x95, 0xC9, 0xA6, 0x4D, 0xBA, 0x4B, 0x14, 0x0A, 0xF4, 0x9B, 0x80, 0x4C, 0x00, 0x15, 0xA6,
    0xA8, 0x07, 0x26, 0x2A, 0xC9, 0xC4, 0x8B, 0x86, 0x62, 0x32, 0x0F, 0x86, 0x64, 0x24, 0x06, 0x66, 0x71, 0x19, 0x98,
    0xCC, 0x43, 0x33, 0x31, 0x99, 0x00, 0x66, 0x88, 0x33, 0x30, 0xCC, 0xD1, 0x0E, 0x98, 0x0B, 0x33, 0x34, 0x40, 0x0C,
    0xD1, 0x46, 0x66, 0x19, 0x9A, 0x28, 0xCC, 0x49, 0x80, 0xB3, 0x33, 0x45, 0x00, 0xCD, 0x18, 0x66, 0x61, 0x99, 0xA3,
    0x0C, 0xC8, 0x98, 0x0B, 0x33, 0x34, 0x60, 0x4C, 0xD1, 0x06, 0x68, 0xA5, 0x20, 0x62, 0x66, 0x88, 0x33, 0x46, 0x28,
    0x05, 0x0F, 0x32, 0x0C, 0x4C, 0xD1, 0x46, 0x68, 0xC5, 0x00, 0x41, 0xE4, 0x8F, 0xC8, 0x85, 0x5E, 0x02, 0x7C, 0xC9,
    0x26, 0x81, 0x83, 0xB0, 0x9D, 0xC2, 0xDE, 0x9C, 0x78, 0xAC, 0xD6, 0x68, 0xB4, 0x0E, 0x71, 0xDB, 0xB2, 0x49, 0x38,
    0x6E, 0x02, 0x2A, 0x2C, 0x41, 0x2B, 0x10, 0x98, 0x82, 0x49, 0x03, 0x14, 0xF4, 0xE1, 0x97, 0x00};
const uint8_t kProgramAudio[216] = {
    0x47, 0x01, 0x9A, 0x41, 0x95, 0xE5, 0x72, 0x0D, 0xC2, 0x64, 0x82, 0x74, 0x93, 0x24, 0xB1, 0x40, 0x06, 0xD8, 0x38,
    0x44, 0x00, 0xA8, 0x01, 0x34, 0x11, 0xDC, 0xA1, 0xBA, 0x01, 0x99, 0x0C, 0xC4, 0x03, 0x31, 0x19, 0xA4, 0x06, 0x66,
    0x22, 0x60, 0x4D, 0x9A, 0x40, 0x0D, 0x66, 0x8E, 0x60, 0xD0, 0x30, 0x40, 0x18, 0x26, 0xC1, 0xC8, 0xF6, 0xE6, 0x26,
    0x13, 0x78, 0x92, 0x08, 0xE8, 0x50, 0xBC, 0x5A, 0x07, 0xC6, 0xE9, 0xF5, 0x20, 0xA9, 0xA0, 0xED, 0x37, 0x33, 0x47,
    0x39, 0x66, 0x90, 0x70, 0x19, 0xA3, 0x9B, 0xCF, 0x25, 0x83, 0x80, 0xC1, 0xBD, 0x30, 0x16, 0x6E, 0x23, 0x34, 0x93,
    0x81, 0x16, 0x09, 0xB0, 0x50, 0x18, 0x3B, 0x4D, 0xC8, 0x4C, 0x05, 0x9B, 0x88, 0xC5, 0x28, 0xE0, 0x76, 0x93, 0x90,
    0x98, 0x0B, 0x37, 0x11, 0x8A, 0x59, 0xC4, 0x80, 0x42, 0x48, 0x43, 0xA9, 0x47, 0xEE, 0x43, 0x34, 0x60, 0x47, 0xD4,
    0x4A, 0x0D, 0xBB, 0xD3, 0x59, 0xA4, 0x86, 0xEE, 0x05, 0x09, 0x40, 0x26, 0xC9, 0x34, 0x24, 0x76, 0xA0, 0x30, 0x6A,
    0x20, 0xEA, 0x02, 0x20, 0x04, 0xA0, 0x41, 0x50, 0x9E, 0x50, 0x3F, 0xE6, 0xE1, 0x28, 0x94, 0x46, 0x01, 0xBD, 0x8B,
    0x40, 0xF0, 0x68, 0x11, 0x36, 0xC9, 0xA1, 0x92, 0x38, 0x11, 0x41, 0x9C, 0xA8, 0x95, 0x10, 0xEE, 0x50, 0x66, 0x2B,
    0x00, 0x20, 0x95, 0x11, 0x04, 0x02, 0x62, 0xAC, 0x66, 0x8C, 0x6A, 0xCA, 0x26, 0x40, 0xB2, 0x67, 0x1B, 0x4B, 0x26,
    0xCC, 0x64, 0x8A, 0x62, 0x71, 0xA2, 0xB8};
const uint8_t kProgramDelta[29] = {0x2F, 0x01, 0x9A, 0x41, 0x80, 0xEC, 0x27, 0x48, 0x2F, 0x09, 0x76, 0x6D, 0xD3, 0xEA, 0x41,
                                   0x5B, 0x59, 0x44, 0xE8, 0x17, 0x5C, 0xE1, 0x6C, 0x91, 0x4C, 0x4E, 0x3F, 0x77, 0x00};

// Bounds both arrays in ApplyFilters and is the limit handed to DetectFilters.
constexpr int kMaxJobs = 16;
// TransformDelta sets marks only when a channel holds more than 7424 bytes.
constexpr uint32_t kDeltaMarkedChannelBytes = 0x1D00;
// Equals 2^31 - 2^24. Below it a call operand a that passes the t >= 0 test is at least -(2^31 -
// 2^24), so a - 0x1000000 in TransformX86 cannot drop below the 32-bit range and turn positive.
constexpr uint64_t kX86OffsetLimit = 0x7F000000;

// Works at any alignment and on any host byte order, but needs four readable bytes at x. The cast
// on the top byte keeps the shift out of the sign bit of int.
inline uint32_t Load32(const uint8_t* x) {
  return x[0] | x[1] << 8 | x[2] << 16 | static_cast<uint32_t>(x[3]) << 24;
}
inline void Store32(uint8_t* x, uint32_t v) {
  x[0] = static_cast<uint8_t>(v);
  x[1] = static_cast<uint8_t>(v >> 8);
  x[2] = static_cast<uint8_t>(v >> 16);
  x[3] = static_cast<uint8_t>(v >> 24);
}
// Reads a difference modulo 256 as -128..127, so 200 becomes -56.
inline int32_t Signed8(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// The width must be 1..32, since 0 would shift by 32, and (bit & 7) + width must not exceed 32.
// For bit 42 and width 4 it loads from byte 5 and shifts by 2. Four bytes are loaded even for a
// narrow field, so callers need room behind it.
uint32_t GetBitField(const uint8_t* x, uint32_t bit, uint32_t width) {
  return (Load32(x + bit / 8) >> (bit & 7)) & (0xFFFFFFFFu >> (32 - width));
}

// Bits of value above width are masked off and the neighbouring bits are written back unchanged.
// The four-byte room rule of GetBitField holds here too.
void PutBitField(uint8_t* x, uint32_t value, uint32_t bit, uint32_t width) {
  uint8_t* at = x + bit / 8;
  uint32_t shift = bit & 7;
  uint32_t mask = (0xFFFFFFFFu >> (32 - width)) << shift;
  Store32(at, (Load32(at) & ~mask) | ((value << shift) & mask));
}

// The pointer refers to static storage and is not to be freed. An unknown type gives null and a
// length of 0.
const uint8_t* StandardFilterProgram(int32_t type, int32_t* length) {
  switch (type) {
    case kFilterE8: *length = sizeof(kProgramE8); return kProgramE8;
    case kFilterE8E9: *length = sizeof(kProgramE8E9); return kProgramE8E9;
    case kFilterItanium: *length = sizeof(kProgramItanium); return kProgramItanium;
    case kFilterRgb: *length = sizeof(kProgramRgb); return kProgramRgb;
    case kFilterAudio: *length = sizeof(kProgramAudio); return kProgramAudio;
    case kFilterDelta: *length = sizeof(kProgramDelta); return kProgramDelta;
    default: *length = 0; return nullptr;
  }
}

// Setting ForgetFilters makes the next record start with index number 0 and carry its program and
// length in full, whatever was sent before.
void Compressor::ResetFilterState() {
  KnownCount = 0;
  LastFilter = 0;
  ForgetFilters = true;
  std::memset(KnownFilters, 0, sizeof(KnownFilters));
  std::memset(KnownLengths, 0, sizeof(KnownLengths));
}

// The inverse of FilterVm::ReadNumber: a two-bit tag, then 4, 8, 16 or 32 bits. So 9 becomes 00
// 1001, and 200 becomes 01 11001000.
void Compressor::WriteFilterNumber(uint32_t v, BitOutput& out) {
  if (v <= 15) {
    out.PutBits(2, 0);
    out.PutBits(4, v);
  } else if (v <= 255) {
    out.PutBits(2, 1);
    out.PutBits(8, v);
  } else if (v <= 0xFFFF) {
    out.PutBits(2, 2);
    out.PutBits(16, v);
  } else if (v < 0xFFFFFF00u) {
    out.PutBits(2, 3);
    out.PutBits(16, v >> 16);
    out.PutBits(16, v & 0xFFFF);
  } else {
    // Small negative numbers borrow tag 1. Its ordinary values are 16..255, whose upper four bits
    // are never all zero, so 01 0000 is free as a prefix. 0xFFFFFFFE is sent as 010000 11111110,
    // 14 bits instead of 34.
    out.PutBits(6, 0x10);
    out.PutBits(8, v & 0xFF);
  }
}

// The bytes are changed before they are coded, and records follow in region order once all
// transforms are done. windowPos is the window position of bytes[0], and region starts count from
// there.
void Compressor::ApplyFilters(uint8_t* bytes, uint32_t size, uint32_t windowPos) {
  FilterRegion regions[kMaxJobs];
  int count = Analyzer.DetectFilters(bytes, size, regions, 0, kMaxJobs);
  FilterJob jobs[kMaxJobs];
  int jobCount = 0;
  for (int r = 0; r < count; ++r) {
    const FilterRegion& region = regions[r];
    // The sign tests come before the casts, and Length is compared with size - Start rather than
    // adding the two, so large values cannot wrap past the check.
    if (region.Start < 0 || region.Length <= 0 || static_cast<uint32_t>(region.Start) >= size ||
        static_cast<uint32_t>(region.Length) > size - region.Start)
      continue;
    FilterJob& job = jobs[jobCount];
    std::memset(&job, 0, sizeof(job));
    uint8_t* x = bytes + region.Start;
    uint32_t n = static_cast<uint32_t>(region.Length);
    // The file position is kept modulo 2^32. The code transforms add it to operands, and the VM
    // routine subtracts the value it finds in R[6], so the two must agree.
    uint32_t filePos = static_cast<uint32_t>(TotalRead) + static_cast<uint32_t>(region.Start);
    uint32_t at = (windowPos + region.Start) & WindowMask;
    // Past 2^31 - 2^24 some call operands have no form the reader's x86
    // routine gives back; the analyzer stops code filters long before.
    if ((region.Type == kFilterE8 || region.Type == kFilterE8E9) &&
        static_cast<uint64_t>(filePos) + n >= kX86OffsetLimit)
      continue;
    switch (region.Type) {
      case kFilterE8: TransformX86(x, n, job, filePos, false); break;
      case kFilterE8E9: TransformX86(x, n, job, filePos, true); break;
      case kFilterAudio: TransformAudio(x, n, job, static_cast<uint32_t>(region.Param), at); break;
      case kFilterRgb: TransformRgb(x, n, job, at); break;
      case kFilterDelta: TransformDelta(x, n, job, static_cast<uint32_t>(region.Param), at); break;
      case kFilterItanium: TransformItanium(x, n, job, filePos); break;
      // This continues the region loop, so jobCount stays put and the next region clears and
      // reuses the same slot.
      default: continue;
    }
    job.BlockStart = region.Start;
    ++jobCount;
  }
  for (int j = 0; j < jobCount; ++j) WriteFilterRecord(jobs[j], windowPos);
}

// The body holds, in this order, the filter index, start distance, block length, register mask
// with values, and program. All but the start are optional, and the flags say which are present.
// The flags go out ahead of the body, so the body is built first in its own BitOutput.
void Compressor::WriteFilterRecord(const FilterJob& job, uint32_t windowPos) {
  using namespace stream29;
  BitOutput body;
  uint32_t flags = 0;
  // A type not found gets the next free slot. The search keeps types unique, so the six transforms
  // fill at most six slots.
  int32_t index = KnownCount;
  bool isNew = true;
  for (int32_t i = 0; i < KnownCount; ++i) {
    if (KnownFilters[i] == job.Type) {
      index = i;
      isNew = false;
      break;
    }
  }
  // Ordinary indexes are written plus one, which leaves 0 free to announce the reset. Index and
  // LastFilter are both 0 afterwards, so the test further down adds no second index, and isNew
  // forces program and length to be sent.
  if (ForgetFilters) {
    flags = kFilterFlagNewIndex;
    WriteFilterNumber(0, body);
    isNew = true;
    KnownCount = 0;
    LastFilter = 0;
    index = 0;
    ForgetFilters = false;
  }
  if (isNew) {
    KnownFilters[KnownCount] = job.Type;
    KnownLengths[KnownCount] = 0;
    ++KnownCount;
  }
  // A record for the same filter as the one before omits the index. A new slot never equals
  // LastFilter except right after a reset.
  if (index != LastFilter) {
    flags |= kFilterFlagNewIndex;
    WriteFilterNumber(static_cast<uint32_t>(index) + 1, body);
  }
  LastFilter = index;
  // The distance from the parse position to the block start, modulo the window size. Distances of
  // 258 and more set a flag and are sent less kFilterStartBias, which keeps the number small.
  uint32_t ahead = (windowPos + job.BlockStart - ParsePos) & WindowMask;
  if (ahead > 257) {
    flags |= kFilterFlagStartPlus258;
    ahead -= kFilterStartBias;
  }
  WriteFilterNumber(ahead, body);
  // The length is left out when it equals the last one used with this index. KnownLengths must
  // follow each record, or a later omission would refer to the wrong length.
  if (isNew || KnownLengths[index] != job.BlockLength) {
    flags |= kFilterFlagLength;
    WriteFilterNumber(job.BlockLength, body);
  }
  KnownLengths[index] = job.BlockLength;
  // One number follows for each set mask bit, lowest register first. Delta and audio send the
  // channel count alone, RGB sends two registers, and the code filters send none.
  if (job.RegMask != 0) {
    flags |= kFilterFlagRegisters;
    body.PutBits(kFilterRegisterMaskBits, job.RegMask);
    for (int r = 0; r < 7; ++r)
      if (job.RegMask & (1 << r)) WriteFilterNumber(job.Regs[r], body);
  }
  // The program travels only with the first record of its type; later records refer to it by
  // index.
  if (isNew) {
    WriteFilterNumber(static_cast<uint32_t>(job.ProgramLength), body);
    for (int32_t i = 0; i < job.ProgramLength; ++i) body.PutBits(8, job.Program[i]);
  }
  body.FlushBits();
  const uint32_t length = static_cast<uint32_t>(body.Length);
  // Bodies of 1..6 bytes put length - 1 in the low flag bits. Up to 262 one extra byte holds
  // length - 7, so 40 is sent as 33, and longer bodies use two bytes with the high one first. The
  // length is never 0 because the start number is always written.
  if (length <= 6) flags |= length - 1;
  else if (length <= 262) flags |= kFilterBodySizeByte;
  else flags |= kFilterBodySizeWord;

  // In PPM mode the record goes straight through the byte model behind an escape, with the size
  // bytes written here. In the other mode the head token takes the length itself.
  if (Mode == kModePpm) {
    Ppm.EncodeByte(static_cast<int>(PpmEscape));
    Ppm.EncodeByte(kPpmEscFilter);
    Ppm.EncodeByte(static_cast<int>(flags));
    if (length > 6) {
      if (length <= 262) {
        Ppm.EncodeByte(static_cast<int>(length - 7));
      } else {
        Ppm.EncodeByte(static_cast<int>(length >> 8));
        Ppm.EncodeByte(static_cast<int>(length & 0xFF));
      }
    }
    for (uint32_t i = 0; i < length; ++i) Ppm.EncodeByte(body.Buffer[i]);
    return;
  }
  // Room is reserved before the head token and the length body tokens are pushed.
  Huff.Reserve(length + 20);
  Huff.PushToken(kTokenFilterHead, static_cast<uint8_t>(flags), length);
  for (uint32_t i = 0; i < length; ++i) Huff.PushByteToken(kTokenFilterByte, body.Buffer[i]);
}

// Replaces the relative operand of a call or jump with a position-based one, so calls to one
// target from different places get the same four bytes. With filePos 0x1000, an E8 at offset 0 and
// operand 0x200, i is 1 and 0x1201 is stored.
void Compressor::TransformX86(uint8_t* x, uint32_t n, FilterJob& job, uint32_t filePos, bool withE9) {
  job.Type = withE9 ? kFilterE8E9 : kFilterE8;
  job.Program = StandardFilterProgram(job.Type, &job.ProgramLength);
  job.BlockLength = n;
  job.Output = x;
  // Below 4 the bound n - 4 would wrap. The job is already filled in, so a record is still written
  // for the unchanged block.
  if (n < 5) return;
  for (uint32_t i = 0; i < n - 4;) {
    uint8_t b = x[i++];
    if (b == 0xE8 || (withE9 && b == 0xE9)) {
      int32_t a = static_cast<int32_t>(Load32(x + i));
      int32_t t = static_cast<int32_t>(filePos + i + static_cast<uint32_t>(a));
      // Operands outside this test stay as they are, and the decoder can tell: they are either at
      // least 0x1000000 or negative with a negative sum. A target above 0xFFFFFF is stored as a -
      // 0x1000000, which is negative with a sum of at least 0. At position 0x2000001 operand 0x100
      // becomes 0xFF000100.
      if (t >= 0 && a <= 0xFFFFFF) {
        Store32(x + i, t > 0xFFFFFF ? static_cast<uint32_t>(a - 0x1000000) : static_cast<uint32_t>(t));
      }
      // The operand is skipped whether or not it changed, so its bytes are never taken for opcodes
      // and the decoder stops at the same places.
      i += 4;
    }
  }
}

// Works on 16-byte bundles of a 5-bit template and three 41-bit slots. The mask, chosen by
// template, names the branch slots. A slot with opcode 5 has its 20-bit displacement, counted in
// bundles, made absolute.
void Compressor::TransformItanium(uint8_t* x, uint32_t n, FilterJob& job, uint32_t filePos) {
  static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  job.Type = kFilterItanium;
  job.Program = StandardFilterProgram(job.Type, &job.ProgramLength);
  job.BlockLength = n;
  job.Output = x;
  if (n < 22) return;
  uint32_t bundle = filePos >> 4;
  // The opcode field of slot 2 starts at bit 124, so its four-byte load reaches byte 18 of the
  // bundle. Stopping 21 bytes before the end keeps that inside the block.
  for (uint32_t o = 0; o < n - 21; o += 16, ++bundle) {
    int t = (x[o] & 0x1F) - 16;
    if (t < 0) continue;
    uint32_t mask = kMasks[t];
    for (uint32_t k = 0; k < 3; ++k) {
      if ((mask & (1u << k)) == 0) continue;
      if (GetBitField(x + o, 42 + 41 * k, 4) != 5) continue;
      uint32_t v = GetBitField(x + o, 18 + 41 * k, 20);
      // The sum wraps at 20 bits and the decoder subtracts with the same wrap. At filePos 0x200
      // the bundle number is 0x20, so displacement 0x10 is stored as 0x30.
      PutBitField(x + o, (v + bundle) & 0xFFFFF, 18 + 41 * k, 20);
    }
  }
}

// Splits interleaved channels into consecutive planes and stores previous minus current. Two
// channels of 10 50 13 51 become 246 253 206 255. Blocks must stay within 0x1DFFF bytes, the most
// the VM's routine undoes.
void Compressor::TransformDelta(uint8_t* x, uint32_t n, FilterJob& job, uint32_t channels, uint32_t windowPos) {
  if (channels == 0) channels = 1;  // the reader would leave a block of 0 channels unfiltered
  job.Type = kFilterDelta;
  job.Program = StandardFilterProgram(job.Type, &job.ProgramLength);
  job.RegMask = 1;
  job.Regs[0] = channels;
  job.BlockLength = n;
  job.Output = x;
  bool marked = n / channels > kDeltaMarkedChannelBytes;
  uint32_t out = 0;
  for (uint32_t j = 0; j < channels; ++j) {
    if (marked) Marks.Add(windowPos + out, kMarkBlockEdge);
    uint8_t prev = 0;
    for (uint32_t i = j; i < n; i += channels) {
      FilterBufA[out++] = static_cast<uint8_t>(prev - x[i]);
      prev = x[i];
    }
  }
  if (marked) Marks.Add(windowPos + n, kMarkBlockEdge);
  // The planes cannot be written straight into x, as they would overwrite interleaved bytes not
  // yet read.
  std::memcpy(x, FilterBufA, n);
}

// Predicts each byte from the last one of its channel plus three weighted slope terms, and stores
// prediction minus byte. The weights adapt from past data alone, so the decoder can repeat each
// step without being told them.
void Compressor::TransformAudio(uint8_t* x, uint32_t n, FilterJob& job, uint32_t channels, uint32_t windowPos) {
  if (channels == 0) channels = 1;  // the reader would leave a block of 0 channels unfiltered
  job.Type = kFilterAudio;
  job.Program = StandardFilterProgram(job.Type, &job.ProgramLength);
  job.RegMask = 1;
  job.Regs[0] = channels;
  job.BlockLength = n;
  job.Output = x;
  uint32_t out = 0;
  for (uint32_t j = 0; j < channels; ++j) {
    Marks.Add(windowPos + out, kMarkToFast);
    uint32_t last = 0;
    int32_t slope = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t sums[7] = {};
    uint32_t m = 0;
    for (uint32_t i = j; i < n; i += channels, ++m) {
      // The order matters: d3 takes the old d2, and d2 needs the old d1 before d1 moves on.
      d3 = d2;
      d2 = slope - d1;
      d1 = slope;
      // Weights count in eighths. With last 100, d1 4 and k1 2 this is (800 + 8) >> 3 = 101. A
      // negative sum wraps, but the mask keeps just the low byte, which comes out right.
      uint32_t pred = ((8 * last + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3)) >> 3) & 0xFF;
      uint8_t value = static_cast<uint8_t>(pred - x[i]);
      FilterBufA[out++] = value;
      slope = Signed8(x[i] - last);
      last = x[i];
      int32_t e = Signed8(value) * 8;
      // Each sum is the error, in eighths, that a neighbouring weight setting would have given.
      // Lowering k1 by one lowers the prediction by d1 / 8, hence e - d1.
      sums[0] += Abs(e);
      sums[1] += Abs(e - d1);
      sums[2] += Abs(e + d1);
      sums[3] += Abs(e - d2);
      sums[4] += Abs(e + d2);
      sums[5] += Abs(e - d3);
      sums[6] += Abs(e + d3);
      // Runs after the first byte of a channel and then every 32 bytes, moving at most one weight
      // by one step. Ties keep the lower index, so 0, no change, wins. The weights stay within
      // -17..16.
      if ((m & 31) == 0) {
        int best = 0;
        for (int s = 1; s < 7; ++s)
          if (sums[s] < sums[best]) best = s;
        std::memset(sums, 0, sizeof(sums));
        switch (best) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 <= 15) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 <= 15) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 <= 15) ++k3; break;
          default: break;
        }
      }
    }
  }
  std::memcpy(x, FilterBufA, n);
  Marks.Add(windowPos + n, Mode == kModePpm ? kMarkToPpm : kMarkToLz);
}

// Finds which of the three byte phases starts a pixel. For each phase it samples 120 bytes out of
// every 1920, subtracts the middle byte from its neighbours as TransformRgb will, and adds up the
// differences between adjacent pixels. The smallest sum wins and ties go to the lower phase.
int Compressor::DetectRgbOrder(const uint8_t* x, uint32_t n) {
  uint32_t sum[3] = {};
  for (uint32_t p = 0; p < 3; ++p) {
    for (uint32_t s = p; s + 120 < n; s += 1920) {
      uint8_t t[120];
      std::memcpy(t, x + s, 120);
      for (int k = 0; k < 120; k += 3) {
        t[k] = static_cast<uint8_t>(t[k] - t[k + 1]);
        t[k + 2] = static_cast<uint8_t>(t[k + 2] - t[k + 1]);
      }
      for (int b = 3; b < 120; ++b) sum[p] += Abs(Signed8(t[b] - t[b - 3]));
    }
  }
  if (sum[0] <= sum[1] && sum[0] <= sum[2]) return 0;
  return sum[1] > sum[2] ? 2 : 1;
}

// Estimates the bytes per row, a multiple of 3, by comparing 60 bytes with those w bytes later at
// a sample point every 1920 bytes. Three equal results in a row settle it at once; otherwise the
// samples vote.
uint32_t Compressor::DetectRowWidth(const uint8_t* x, uint32_t n, bool thorough) {
  if (n <= 60) return 3;
  const uint32_t limit = n - 60;
  uint32_t candidates[256];
  int stored = 0;
  for (uint32_t base = 0; base < limit; base += 1920) {
    uint32_t ref = base;
    // The second pass samples from about 30 bytes before the sharpest pixel change in the stretch,
    // because flat areas match at almost any width.
    if (thorough) {
      int32_t bestJump = 0;
      uint32_t bestK = 0;
      for (uint32_t k = base + 3; k < limit && k < base + 1920; k += 3) {
        int32_t jump = Abs(Signed8(x[k - 3] - x[k])) + Abs(Signed8(x[k - 2] - x[k + 1])) + Abs(Signed8(x[k - 1] - x[k + 2]));
        if (jump > bestJump) {
          bestJump = jump;
          bestK = k;
        }
      }
      if (bestJump > 0) ref = bestK >= base + 30 ? bestK - 30 : base;
    }
    uint32_t bestWidth = 0;
    uint32_t bestSum = 0xFFFFFFFFu;
    for (uint32_t w = 48; w <= 8190; w += 3) {
      uint32_t sum = 0;
      bool ruledOut = false;
      if (ref + w < limit) {
        for (uint32_t c = 0; c < 60; c += 3) {
          uint32_t pixel = 0;
          for (uint32_t b = 0; b < 3; ++b) pixel += Abs(x[ref + c + b] - x[ref + w + c + b]);
          // The quick pass drops a width at the first pixel whose three differences add up to more
          // than 50. The thorough pass judges by the total alone.
          if (!thorough && pixel > 50) {
            ruledOut = true;
            break;
          }
          sum += pixel;
          if (sum >= bestSum) {
            ruledOut = true;
            break;
          }
        }
      }
      if (ruledOut) continue;
      if (sum < bestSum) {
        bestSum = sum;
        bestWidth = w;
      }
    }
    if (bestWidth != 0 && stored < 256) {
      candidates[stored++] = bestWidth;
      if (stored >= 3 && candidates[stored - 2] == bestWidth && candidates[stored - 3] == bestWidth) return bestWidth;
    }
  }
  uint32_t votes[256];
  uint32_t winner = 3, winnerVotes = 0;
  for (int i = 0; i < stored; ++i) {
    votes[i] = 1;
    for (int k = i - 1; k >= 0; --k) {
      // A row width also matches at its multiples, so a multiple of an earlier candidate above 100
      // counts as a vote for that one. Candidates 300, 600, 300 end as 300 with three votes.
      if (candidates[k] > 100 && candidates[i] % candidates[k] == 0) {
        candidates[i] = candidates[k];
        votes[i] = votes[k] + 1;
        break;
      }
    }
    if (votes[i] > winnerVotes) {
      winnerVotes = votes[i];
      winner = candidates[i];
    }
  }
  // Fewer than three votes trigger the thorough pass, which cannot recurse again because it is
  // called with thorough set.
  if (winnerVotes <= 2 && !thorough) return DetectRowWidth(x, n, true);
  return winner;
}

void Compressor::TransformRgb(uint8_t* x, uint32_t n, FilterJob& job, uint32_t windowPos) {
  job.Type = kFilterRgb;
  job.Program = StandardFilterProgram(job.Type, &job.ProgramLength);
  job.RegMask = 3;
  job.BlockLength = n;
  job.Output = x;
  uint32_t width = DetectRowWidth(x, n, false);
  uint32_t order = static_cast<uint32_t>(DetectRgbOrder(x, n));
  // The VM routine subtracts 3 from this register to get the width back.
  job.Regs[0] = width + 3;
  job.Regs[1] = order;
  // The middle byte is taken out of its neighbours before the planes are split, and the decoder
  // adds it back after joining them. A pixel 100 90 80 becomes 10 90 246.
  for (uint32_t k = order; k + 2 < n; k += 3) {
    uint8_t g = x[k + 1];
    x[k] = static_cast<uint8_t>(x[k] - g);
    x[k + 2] = static_cast<uint8_t>(x[k + 2] - g);
  }
  uint32_t out = 0;
  for (uint32_t j = 0; j < 3; ++j) {
    Marks.Add(windowPos + out, kMarkToFast);
    uint32_t prev = 0;
    for (uint32_t i = j; i < n; i += 3) {
      uint32_t cur = x[i];
      uint32_t pred = prev;
      // The first row and the first pixel of the next have no complete set of neighbours above, so
      // they use the left one alone. The decoder applies the same test.
      if (i >= width + 3) {
        int32_t up = x[i - width];
        int32_t ul = x[i - width - 3];
        int32_t q = static_cast<int32_t>(prev) + up - ul;
        int32_t pa = Abs(q - static_cast<int32_t>(prev));
        int32_t pb = Abs(q - up);
        int32_t pc = Abs(q - ul);
        // The Paeth choice: the neighbour closest to left + up - upper left, with ties going to
        // left, then up. For 10, 20 and 15 the estimate is 15, so upper left is used.
        pred = pa <= pb && pa <= pc ? prev : pb <= pc ? static_cast<uint32_t>(up) : static_cast<uint32_t>(ul);
      }
      FilterBufA[out++] = static_cast<uint8_t>(pred - cur);
      prev = cur;
    }
  }
  // The predictions read earlier values from x, so it must stay untouched until the last plane is
  // done.
  std::memcpy(x, FilterBufA, n);
  Marks.Add(windowPos + n, Mode == kModePpm ? kMarkToPpm : kMarkToLz);
}
