// Filter encoders: number forms, the x86 transform's edge rules, bit fields
// and what the filter records carry.
#include "codec/filter_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/options.h"
#include "codec/compressor.h"
#include "compressor_channel_double.h"
#include "crypto/crc32.h"

namespace {

using namespace stream29;

// Reads the record body forms back, most significant bit first.
struct BodyReader {
  const uint8_t* data;
  size_t bit = 0;
  // Advances bit by n with no check against the end of data, so callers may only ask for bits that
  // were written. Bit 0 is the 0x80 bit of data[0], bit 8 the 0x80 bit of data[1].
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
  }
  uint32_t Number() {
    switch (Bits(2)) {
      case 0: return Bits(4);
      case 1: {
        // Eight bits below 16 cannot be a plain value, since the six-bit form covers 0 to 15, so
        // they mark a number of the form 0xFFFFFFxx. For 0xFFFFFF42 the eight bits give 4, the
        // next four give 2, and the low byte becomes 0x42.
        uint32_t v = Bits(8);
        return v >= 16 ? v : 0xFFFFFF00u | (((v & 15) << 4) | Bits(4));
      }
      case 2: return Bits(16);
      default: {
        // The high half is read in its own statement because C++ leaves the order of two Bits
        // calls joined by | open, and the halves could come out swapped.
        uint32_t high = Bits(16);
        return high << 16 | Bits(16);
      }
    }
  }
};

TEST(FilterNumber, ShortestFormForEveryRange) {
  struct Case {
    uint32_t value;
    // Two selector bits plus the payload: 2 + 4, 2 + 8, 2 + 16 or 2 + 32, and 2 + 8 + 4 for values
    // from 0xFFFFFF00 up. 0xFFFFFEFF lies just below that last range and needs the full 34.
    int bits;
  } cases[] = {{0, 6},        {15, 6},          {16, 10},         {255, 10},        {256, 18},
               {0xFFFF, 18},  {0x10000, 34},    {0xFFFFFEFF, 34}, {0xFFFFFF00, 14}, {0xFFFFFFFF, 14}};
  for (const Case& c : cases) {
    BitOutput out;
    Compressor::WriteFilterNumber(c.value, out);
    // Bits still pending in the 16-bit unit are added to the whole bytes, so the count has to be
    // taken before FlushBits.
    EXPECT_EQ(out.Length * 8 + (16 - out.FreeBits), c.bits) << std::hex << c.value;
    out.FlushBits();
    BodyReader reader{out.Buffer};
    EXPECT_EQ(reader.Number(), c.value);
  }
}

TEST(FilterTransforms, X86OperandsBecomeAbsoluteWithinLimits) {
  struct Case {
    const char* name;
    uint32_t filePos;
    int at;           // offset of the E8
    uint32_t operand;
    // The absolute form adds the position after the E8: 16 + 0 + 1 = 17, and -100 + 1000 + 1 =
    // 901. For 0x20 at 0xFFFFF0 the target is 0x1000011, past 16 MB, so 0x1000000 is subtracted
    // from the operand instead, which gives 0xFF000020.
    uint32_t expected;  // operand after the transform
  } cases[] = {
      {"forward call", 0, 0, 16, 17},
      {"backward call", 1000, 0, static_cast<uint32_t>(-100), 901},
      {"target before the file", 0, 0, static_cast<uint32_t>(-100), static_cast<uint32_t>(-100)},
      {"operand above 16 MB", 0, 0, 0x1000000, 0x1000000},
      {"target past 16 MB", 0xFFFFF0, 0, 0x20, 0xFF000020},
      {"E8 in the last four bytes", 0, 12, 16, 16},
  };
  for (const Case& c : cases) {
    // One byte longer than the 16 passed on, because the operand of an E8 at offset 12 occupies
    // bytes 13 to 16.
    uint8_t x[17] = {};
    x[c.at] = 0xE8;
    std::memcpy(x + c.at + 1, &c.operand, 4);
    FilterJob job{};
    Compressor compressor(0x10000, nullptr);
    compressor.TransformX86(x, 16, job, c.filePos, false);
    uint32_t operand;
    std::memcpy(&operand, x + c.at + 1, 4);
    EXPECT_EQ(operand, c.expected) << c.name;
    EXPECT_EQ(job.Type, kFilterE8);
    EXPECT_EQ(job.ProgramLength, 53);
  }
}

TEST(FilterTransforms, BitFieldsReplaceOnlyTheirBits) {
  uint8_t x[16];
  std::memset(x, 0xA5, sizeof(x));
  PutBitField(x, 0x12345, 18 + 41, 20);
  EXPECT_EQ(GetBitField(x, 18 + 41, 20), 0x12345u);
  // The bits on either side keep the 0xA5 pattern.
  EXPECT_EQ(GetBitField(x, 18 + 41 - 3, 3), 5u);
  // Fields count from the least significant bit of each byte. Bits 79 to 83 of the pattern are 1,
  // 1, 0, 1, 0, which is 1 + 2 + 8 = 11; read the other way round they would be 26.
  EXPECT_EQ(GetBitField(x, 18 + 41 + 20, 5), 11u);
  EXPECT_EQ(x[0], 0xA5);
  EXPECT_EQ(x[12], 0xA5);
}

TEST(FilterPrograms, CarryTheirCheckByteAndKnownCrc) {
  struct Case {
    int32_t type;
    int32_t length;
    uint32_t crc;
  } cases[] = {{kFilterE8, 53, 0xAD576887},   {kFilterE8E9, 57, 0x3CD7E57E}, {kFilterItanium, 120, 0x3769893F},
               {kFilterRgb, 149, 0x1C2C5DC8}, {kFilterAudio, 216, 0xBC85E701}, {kFilterDelta, 29, 0x0E06077D}};
  BuildCrcTable();
  for (const Case& c : cases) {
    int32_t length = 0;
    const uint8_t* program = StandardFilterProgram(c.type, &length);
    ASSERT_EQ(length, c.length);
    uint8_t check = 0;
    // Byte 0 is the XOR of all later bytes, so the XOR over a whole program is zero.
    for (int32_t i = 1; i < length; ++i) check ^= program[i];
    EXPECT_EQ(program[0], check) << c.type;
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, program, static_cast<size_t>(length)), c.crc) << c.type;
  }
}

// The body of the record the coder holds as tokens from `first` on.
std::vector<uint8_t> RecordAt(const HuffCoder& coder, uint32_t first, uint8_t* flags) {
  // The head token keeps the flag byte in Length and the number of body bytes in Value; each body
  // byte follows in a token of its own.
  const LzToken& head = coder.Tokens[first];
  EXPECT_EQ(head.Type, kTokenFilterHead);
  *flags = head.Length;
  std::vector<uint8_t> body;
  for (uint32_t i = 1; i <= head.Value; ++i) body.push_back(coder.Tokens[first + i].Byte);
  return body;
}

TEST(FilterRecords, KnownFiltersCarryNoProgramAgain) {
  PackChannelDouble channel;
  Compressor compressor(0x10000, channel.AsCoder());
  compressor.Allocate();
  compressor.Mode = kModeLz;
  auto job = [](int32_t type, uint32_t length) {
    FilterJob j{};
    j.Type = type;
    j.Program = StandardFilterProgram(type, &j.ProgramLength);
    j.BlockLength = length;
    j.RegMask = 1;
    j.Regs[0] = 4;
    return j;
  };
  compressor.WriteFilterRecord(job(kFilterDelta, 1000), 0);
  // The token count after one record is the index at which the next begins, which is what RecordAt
  // takes as its start.
  uint32_t second = compressor.Huff.TokenCount;
  compressor.WriteFilterRecord(job(kFilterDelta, 1000), 300);
  uint32_t third = compressor.Huff.TokenCount;
  compressor.WriteFilterRecord(job(kFilterAudio, 500), 0);

  uint8_t flags;
  std::vector<uint8_t> body = RecordAt(compressor.Huff, 0, &flags);
  // The first record forgets all filters (number 0) and defines filter 1.
  EXPECT_EQ(flags & 0xF8, kFilterFlagNewIndex | kFilterFlagLength | kFilterFlagRegisters);
  EXPECT_EQ(flags & 7, kFilterBodySizeByte);
  BodyReader r{body.data()};
  EXPECT_EQ(r.Number(), 0u);     // forget all
  EXPECT_EQ(r.Number(), 0u);     // block start
  EXPECT_EQ(r.Number(), 1000u);  // block length
  // One bit per register, R0 in the lowest; only the registers marked here have a value following.
  EXPECT_EQ(r.Bits(7), 1u);
  EXPECT_EQ(r.Number(), 4u);  // channels
  EXPECT_EQ(r.Number(), 29u);
  EXPECT_EQ(r.Bits(8), 0x2Fu);  // the program's first byte

  // Same filter, same length, 300 bytes ahead: start 300 - 258 with 0x40.
  body = RecordAt(compressor.Huff, second, &flags);
  EXPECT_EQ(flags & 0xF8, kFilterFlagStartPlus258 | kFilterFlagRegisters);
  r = BodyReader{body.data()};
  EXPECT_EQ(r.Number(), 300u - kFilterStartBias);
  EXPECT_EQ(r.Bits(7), 1u);
  EXPECT_EQ(r.Number(), 4u);
  // The start 42 takes 10 bits, the mask 7 and the channel count 6, so 23 bits fit in 3 bytes.
  // Repeating the 29-byte program would break this limit.
  EXPECT_LE(body.size(), 3u);

  // Another type: filter number 2 (index 1 + 1), with its program.
  body = RecordAt(compressor.Huff, third, &flags);
  EXPECT_EQ(flags & 0xF8, kFilterFlagNewIndex | kFilterFlagLength | kFilterFlagRegisters);
  r = BodyReader{body.data()};
  EXPECT_EQ(r.Number(), 2u);
  EXPECT_EQ(r.Number(), 0u);
  EXPECT_EQ(r.Number(), 500u);
}

TEST(FilterRecords, NoX86FilterWhereTheReaderCouldNotUndoIt) {
  BuildCrcTable();
  CompressionSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  settings[2] = {kSettingForce, 0, 0};  // x86 forced
  // The other slots are switched off so that a changed byte or a written token can only come from
  // the x86 filter.
  for (int slot : {5, 6, 7}) settings[slot] = {kSettingOff, 0, 0};
  for (uint64_t fileOffset : {uint64_t{0}, uint64_t{0x7F000000}}) {
    PackChannelDouble channel;
    Compressor compressor(0x10000, channel.AsCoder());
    compressor.Allocate();
    compressor.ResetState(false, 2);
    compressor.Analyzer.SetFilterOptions(settings);
    compressor.TotalRead = fileOffset;
    std::vector<uint8_t> piece(4096, 0x11);
    piece[100] = 0xE8;
    piece[101] = 5;
    piece[102] = piece[103] = piece[104] = 0;  // operand 5
    compressor.ApplyFilters(piece.data(), static_cast<uint32_t>(piece.size()), 0);
    // At file offset 0 the operand 5 after the E8 at 100 becomes 5 + 101 = 106, so its low byte
    // alone shows whether the transform ran.
    bool transformed = piece[101] != 5;
    EXPECT_EQ(transformed, fileOffset == 0) << std::hex << fileOffset;
    EXPECT_EQ(compressor.Huff.TokenCount != 0, fileOffset == 0);
  }
}

}  // namespace
