#include "codec/decompressor.h"

#include <gtest/gtest.h>

#include <random>

#include "decoder_channel_double.h"
#include "lz29_writer.h"

namespace {

using namespace lz29test;

// Decodes one file's stream and returns what came out.
std::string Decode(Decompressor& decoder, ChannelDouble& channel, const std::vector<uint8_t>& stream,
                   int64_t targetSize, bool solid, int version = 29) {
  channel.Feed(stream);
  decoder.TargetSize = targetSize;
  decoder.Finished = false;
  decoder.Run(version, solid);
  return channel.output;
}

// Decodes whole and fed in dribbles of 1 to 17 bytes; all must agree.
void ExpectDecodes(const Lz29Writer& writer) {
  for (size_t piece = 0; piece <= 17; ++piece) {
    ChannelDouble channel;
    if (piece > 0) channel.pieces = {piece};
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    std::string out = Decode(decoder, channel, writer.bits.bytes,
                             static_cast<int64_t>(writer.expected.size()), false);
    ASSERT_EQ(out, writer.expected) << "piece size " << piece;
    EXPECT_TRUE(decoder.Finished);
  }
}

TEST(Decompressor29, EveryLzTokenFormAndHeaderForm) {
  struct Case {
    const char* name;
    void (*build)(Lz29Writer&);
  } cases[] = {
      {"literals under plain lengths",
       [](Lz29Writer& w) {
         w.Header(false, Lz29Writer::VariedLengths(), LengthForm::kPlain);
         w.Literals("plain lengths");
         w.Literal(0xFF);  // the 15-bit code
       }},
      {"every match kind",
       [](Lz29Writer& w) {
         w.DefaultHeader();
         w.Literals("abcdefghijklmnopqrstuvwxyz0123456789");
         w.Match(5, 26);      // new distance, short slot
         w.Short(3);          // length 2, short distance
         w.Remembered(1, 7);  // the new distance again
         w.Remembered(0, 2);
         w.RepeatLast();
         w.Match(40, 1);      // overlapping: repeats the last byte
         w.Match(258 - 1, 30);
         w.Remembered(3, 257);
       }},
      {"repeat of the last match before any match does nothing",
       [](Lz29Writer& w) {
         w.DefaultHeader();
         w.RepeatLast();
         w.Literals("xy");
       }},
      {"blocks with new tables and kept old lengths",
       [](Lz29Writer& w) {
         w.DefaultHeader(true);  // keep-old against all-zero lengths after a fresh start
         w.Literals("first block ");
         w.EndBlock();
         w.Header(true, Lz29Writer::VariedLengths());
         w.Literals("second block ");
         w.Match(6, 13);
         w.EndBlock();
         w.Header(false, Lz29Writer::VariedLengths(), LengthForm::kPlain);
         w.Literals("third");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lz29Writer writer;
    c.build(writer);
    writer.EndFile(true);
    ExpectDecodes(writer);
  }
}

TEST(Decompressor29, LongDistancesAndLowDistanceRepeat) {
  Lz29Writer writer;
  writer.DefaultHeader();
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 0x40010; ++i) writer.Literal(static_cast<uint8_t>(random()));
  // The length adjustment starts exactly at 0x2000 and 0x40000.
  writer.Match(10, 0x1FFF);
  writer.Match(10, 0x2000);
  writer.Match(10, 0x3FFFF);
  writer.Match(10, 0x40000);
  writer.Match(260, 0x40005);
  // Distances of slots 10 and above with equal low bits: one repeat symbol
  // covers this distance and the next 15.
  writer.Match(4, 0x105, false);
  for (int i = 0; i < 16; ++i) writer.Match(4, 0x105 + 16 * (i + 1), i == 0);
  writer.Match(4, 0x1234);  // low bits read again afterwards
  writer.EndFile(true);
  ExpectDecodes(writer);
}

TEST(Decompressor29, SolidFilesContinueByTheirEndCode) {
  for (bool newTables : {false, true}) {
    SCOPED_TRACE(newTables ? "0 1: new tables" : "0 0: tables kept");
    Lz29Writer writer;
    writer.DefaultHeader();
    writer.Literals("solid file one, ");
    writer.EndFile(newTables);
    std::vector<uint8_t> first = writer.bits.bytes;
    std::string firstExpected = writer.expected;

    writer.NextFile();
    if (newTables) writer.Header(false, Lz29Writer::VariedLengths());
    writer.Literals("and two ");
    writer.Match(14, 24);  // reaches back into the first file
    writer.EndFile(true);

    for (size_t piece : {0, 1, 5, 17}) {
      ChannelDouble channel;
      if (piece) channel.pieces = {piece};
      Decompressor decoder(channel.AsCoder());
      decoder.SetWindow(nullptr);
      EXPECT_EQ(Decode(decoder, channel, first, static_cast<int64_t>(firstExpected.size()), false), firstExpected);
      EXPECT_EQ(decoder.TablesRead, !newTables);
      EXPECT_EQ(Decode(decoder, channel, writer.bits.bytes, static_cast<int64_t>(writer.expected.size()), true),
                writer.expected);
    }
  }
}

TEST(Decompressor29, OutputStopsAtTargetSize) {
  Lz29Writer writer;
  writer.DefaultHeader();
  writer.Literals("0123456789");
  writer.Match(200, 10);
  writer.EndFile(true);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  EXPECT_EQ(Decode(decoder, channel, writer.bits.bytes, 15, false), writer.expected.substr(0, 15));
  EXPECT_EQ(decoder.WrittenSize, 210);
}

TEST(Decompressor29, OtherVersionsAndReadErrorsDecodeNothing) {
  Lz29Writer writer;
  writer.DefaultHeader();
  writer.Literals("data");
  writer.EndFile(true);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  EXPECT_EQ(Decode(decoder, channel, writer.bits.bytes, 4, false, 27), "");
  EXPECT_EQ(channel.position, 0u);
  channel.failReads = true;
  EXPECT_EQ(Decode(decoder, channel, writer.bits.bytes, 4, false), "");
}

TEST(Decompressor29, DamagedStreamsEndQuietly) {
  Lz29Writer writer;
  writer.DefaultHeader();
  std::mt19937 random(3);
  for (int i = 0; i < 3000; ++i) {
    if (i % 7 == 3) writer.Match(3 + random() % 100, 1 + random() % 500);
    else writer.Literal(static_cast<uint8_t>(random() % 64));
  }
  writer.EndFile(true);
  const std::vector<uint8_t>& good = writer.bits.bytes;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> bad = good;
    if (trial % 2) bad.resize(random() % bad.size());  // truncated
    for (int k = 0; k < 1 + trial % 5; ++k) {
      if (!bad.empty()) bad[random() % bad.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    ChannelDouble channel;
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    std::string out = Decode(decoder, channel, bad, static_cast<int64_t>(writer.expected.size()), false);
    EXPECT_LE(out.size(), writer.expected.size());
    EXPECT_TRUE(decoder.Finished);
  }
  // Pure noise and an empty stream.
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> noise(trial * 37);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    ChannelDouble channel;
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    Decode(decoder, channel, noise, 1 << 20, false);
    EXPECT_LE(channel.output.size(), 1u << 20);
  }
}

}  // namespace
