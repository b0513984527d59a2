// The bit writer, the Huffman code construction, the slot rules and the
// Huffman block coder's stream forms, checked through the decompressor.
#include "codec/huff_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/decompressor.h"
#include "compressor_channel_double.h"
#include "decoder_channel_double.h"

namespace {

using namespace stream29;

struct CapturingOutput : BitOutput {
  std::vector<uint8_t> out;
  int flushes = 0;
  void FlushBuffer() override {
    out.insert(out.end(), Buffer, Buffer + Length);
    Length = 0;
    ++flushes;
  }
};

TEST(BitOutput, WritesMostSignificantBitFirstAndPadsWithZeros) {
  CapturingOutput bits;
  bits.PutBits(1, 1);
  bits.PutBits(3, 0b010);
  bits.PutBits(16, 0xBEEF);
  bits.PutBits(5, 0b11111);
  bits.FlushBits();
  bits.FlushBits();  // nothing pending: no extra byte
  bits.FlushBuffer();
  // 1 010 1011111011101111 11111 then zero padding.
  EXPECT_EQ(bits.out, (std::vector<uint8_t>{0xAB, 0xEE, 0xFF, 0x80}));
}

TEST(BitOutput, HandsOnTheBufferInPiecesOfWholeCipherBlocks) {
  CapturingOutput bits;
  for (int i = 0; i < kBitOutputFlushSize + 5; ++i) bits.PutBits(8, i & 0xFF);
  EXPECT_EQ(bits.flushes, 1);
  EXPECT_EQ(bits.out.size(), static_cast<size_t>(kBitOutputFlushSize));
  EXPECT_EQ(bits.out.size() % 16, 0u);
  EXPECT_EQ(bits.Length, 4);  // the fifth byte still waits in the bit accumulator
  EXPECT_EQ(bits.FreeBits, 8);
}

// Kraft sum of a code, in units of 2^-15.
uint32_t KraftSum(const uint8_t* lengths, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) sum += 1u << (kMaxCodeLength - lengths[i]);
  return sum;
}

TEST(BuildHuffmanCode, LimitsLengthsAndStaysComplete) {
  // Fibonacci counts give a tree far deeper than 15 levels.
  std::vector<uint32_t> counts(2 * kMainSymbols, 0);
  uint32_t a = 1, b = 1;
  for (int i = 0; i < 40; ++i) {
    counts[i * 7] = a;
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  uint8_t lengths[kMainSymbols];
  uint32_t codes[kMainSymbols];
  BuildHuffmanCode(kMainSymbols, counts.data(), lengths, codes);
  for (int i = 0; i < kMainSymbols; ++i) {
    EXPECT_LE(lengths[i], kMaxCodeLength);
    EXPECT_EQ(lengths[i] != 0, i % 7 == 0 && i < 280) << i;
  }
  EXPECT_EQ(KraftSum(lengths, kMainSymbols), 1u << kMaxCodeLength);
}

TEST(BuildHuffmanCode, CodesAreCanonical) {
  uint32_t counts[2 * 6] = {5, 0, 1, 9, 1, 3};
  uint8_t lengths[6];
  uint32_t codes[6];
  BuildHuffmanCode(6, counts, lengths, codes);
  EXPECT_EQ(KraftSum(lengths, 6), 1u << kMaxCodeLength);
  EXPECT_EQ(lengths[1], 0);
  // Shorter codes first; within a length, by symbol; each code is the
  // previous one plus one, shifted to the new length.
  std::vector<int> order;
  for (int len = 1; len <= kMaxCodeLength; ++len)
    for (int s = 0; s < 6; ++s)
      if (lengths[s] == len) order.push_back(s);
  uint32_t expected = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0) expected = (expected + 1) << (lengths[order[k]] - lengths[order[k - 1]]);
    EXPECT_EQ(codes[order[k]], expected) << "symbol " << order[k];
  }
  EXPECT_LE(lengths[3], lengths[2]);  // the most frequent is never longer
}

TEST(EnsureTwoSymbols, GivesALoneSymbolAPartner) {
  struct Case {
    std::vector<uint32_t> counts;
    std::vector<uint32_t> expected;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{0, 0, 4}, {1, 0, 4}},
      {{4, 0, 0}, {4, 1, 0}},
      {{0, 2, 3}, {0, 2, 3}},
  };
  for (Case& c : cases) {
    EnsureTwoSymbols(c.counts.data(), static_cast<int>(c.counts.size()));
    EXPECT_EQ(c.counts, c.expected);
  }
}

TEST(SlotRules, AgreeWithTheStreamTables) {
  for (uint32_t v = 0; v < 256; ++v) {
    int slot = LengthSlot(v);
    ASSERT_GE(v, kLengthBase[slot]);
    ASSERT_LT(v - kLengthBase[slot], 1u << kLengthBits[slot]) << v;
  }
  for (uint32_t d = 0; d < kWindowSize; d += (d < 0x40000 ? 1 : 61)) {
    int slot = DistanceSlot(d);
    ASSERT_GE(d, kDistanceSlotTables.base[slot]) << d;
    ASSERT_LT(d - kDistanceSlotTables.base[slot], 1u << kDistanceSlotTables.bits[slot]) << d;
  }
  EXPECT_EQ(DistanceSlot(kWindowSize - 1), kDistanceSlots - 1);
  for (uint32_t d = 0; d < 256; ++d) {
    int slot = ShortDistanceSlot(d);
    ASSERT_GE(d, kShortDistanceBase[slot]);
    ASSERT_LT(d - kShortDistanceBase[slot], 1u << kShortDistanceBits[slot]) << d;
  }
}

// Tokens pushed straight into a coder, with the bytes they stand for.
struct TokenStream {
  PackChannelDouble channel;
  HuffCoder coder{channel.AsCoder()};
  std::string expected;

  TokenStream() { coder.SetOwner(&channel); }
  void Literal(uint8_t b) {
    coder.PushByteToken(kTokenLiteral, b);
    expected += static_cast<char>(b);
  }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) expected += expected[expected.size() - distance];
  }
  void Match(uint32_t length, uint32_t distance) {
    uint32_t code = length - 3 - (distance >= 0x2000) - (distance >= 0x40000);
    coder.PushToken(kTokenMatch, static_cast<uint8_t>(code), distance - 1);
    Copy(length, distance);
  }
  std::string Decode(size_t file = 0) {
    ChannelDouble in;
    Decompressor decoder(in.AsCoder());
    decoder.SetWindow(nullptr);
    in.Feed(channel.File(file));
    decoder.TargetSize = static_cast<int64_t>(expected.size());
    decoder.Finished = false;
    decoder.Run(29, false);
    return in.output;
  }
};

TEST(HuffCoder, RunsOfEqualLowDistanceBits) {
  // 5000 bytes, then matches whose distances share their low 4 bits:
  // 17 in a row make one run symbol plus 15 silent ones; 16 in a row that
  // reach the block end stay single symbols.
  for (int count : {1, 16, 17, 18, 40}) {
    TokenStream s;
    s.coder.PushToken(kTokenFileStart, 0, 0);
    for (int i = 0; i < 5000; ++i) s.Literal(static_cast<uint8_t>(i * 131 + (i >> 5)));
    for (int i = 0; i < count; ++i) s.Match(10 + i % 5, 0x1006 + 0x10 * (i % 3));
    s.Match(6, 0x1002);
    s.coder.PushToken(kTokenFileEnd, 0, 0);
    s.coder.EncodeBlock();
    s.coder.Finish();
    EXPECT_TRUE(s.Decode() == s.expected) << count;
  }
}

TEST(HuffCoder, FileEndAsTheLastTokenOfAFullBlock) {
  TokenStream s;
  std::memset(s.coder.Buffer, 0xFF, kBitOutputBufferSize);  // stale bytes behind the data
  s.coder.PushToken(kTokenFileStart, 0, 0);
  for (uint32_t i = 0; i + 2 < kHuffBlockTokens; ++i) s.Literal(static_cast<uint8_t>(i % 251));
  EXPECT_EQ(s.coder.PendingTokens(), kHuffBlockTokens - 1);
  s.coder.PushToken(kTokenFileEnd, 0, 0);  // the 16,384th token codes the block
  EXPECT_EQ(s.coder.PendingTokens(), 0u);
  ASSERT_EQ(s.channel.fileEnds.size(), 1u);
  // The file's bytes end at the file end code: nothing trails it, and the
  // buffer is zero up to the cipher's next block for an encrypting channel.
  EXPECT_EQ(s.channel.fileEnds[0], s.channel.output.size());
  EXPECT_NE(s.channel.output.size() % 16, 0u);
  EXPECT_FALSE(s.channel.paddingDirty);
  EXPECT_TRUE(s.Decode() == s.expected);
}

TEST(HuffCoder, KeepsOldLengthsOnlyAfterLongBlocks) {
  for (uint32_t previous : {999u, 1000u}) {
    TokenStream s;
    for (uint32_t i = 0; i < previous; ++i) s.Literal(static_cast<uint8_t>(i));
    s.coder.EncodeBlock();
    int32_t second = s.coder.Length;  // each block ends on a byte boundary
    s.Literal('x');
    s.coder.EncodeBlock();
    ASSERT_GT(s.coder.Length, second);
    // Second bit of the table header: keep-old-lengths.
    EXPECT_EQ((s.coder.Buffer[second] >> 6) & 1, previous >= 1000 ? 1 : 0) << previous;
  }
}

TEST(HuffCoder, SolidFilesShareOneBlock) {
  TokenStream s;
  s.coder.PushToken(kTokenFileStart, 0, 0);
  for (char c : std::string("first file, first file")) s.Literal(static_cast<uint8_t>(c));
  s.coder.PushToken(kTokenFileEnd, 0, 0);
  std::string first = s.expected;
  s.coder.PushToken(kTokenFileStart, 0, 0);
  for (char c : std::string("second")) s.Literal(static_cast<uint8_t>(c));
  s.Match(6, 20);  // reaches back into the first file
  s.coder.PushToken(kTokenFileEnd, 0, 0);
  s.coder.EncodeBlock();
  s.coder.Finish();
  ASSERT_EQ(s.channel.fileStarts.size(), 2u);
  ASSERT_EQ(s.channel.fileEnds.size(), 2u);
  EXPECT_EQ(s.channel.fileEnds[0], s.channel.fileStarts[1]);
  // Both files decode with one decoder, the second under the first's tables.
  ChannelDouble in;
  Decompressor decoder(in.AsCoder());
  decoder.SetWindow(nullptr);
  for (size_t f = 0; f < 2; ++f) {
    in.Feed(s.channel.File(f));
    in.output.clear();
    decoder.TargetSize = f == 0 ? static_cast<int64_t>(first.size()) : static_cast<int64_t>(s.expected.size() - first.size());
    decoder.Finished = false;
    decoder.Run(29, f == 1);
    EXPECT_EQ(in.output, f == 0 ? first : s.expected.substr(first.size()));
  }
}

}  // namespace
