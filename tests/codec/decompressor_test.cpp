/*
 * Packs test files with an Lz29Writer, which keeps the bytes a decoder must produce beside the
 * stream it writes, then unpacks them through a ChannelDouble and compares. Decode runs one file
 * on a decoder the caller owns, so a second call on that decoder can continue a solid run. Filter
 * tests write the record first, then the raw bytes it covers, and then patch the writer's expected
 * bytes, because the writer notes what was written and not what the filter makes of it. Damaged
 * input has no known right result, so there only limits are checked.
 */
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
  // Feed rewinds the input and clears the output, so the result holds this file alone. It leaves
  // `pieces` and `failReads` as the test set them. The decoder keeps its own state between calls,
  // and Finished must be cleared because the previous run left it true.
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
    // A piece size of 0 must stay out of the list: ReadPacked would then return 0 on every call,
    // which is also what it returns at the end of the input.
    if (piece > 0) channel.pieces = {piece};
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    std::string out = Decode(decoder, channel, writer.bits.bytes,
                             static_cast<int64_t>(writer.expected.size()), false);
    // A failed ASSERT leaves only this function: the remaining piece sizes are skipped, but the
    // caller goes on with its next case.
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
         // Short has put distance 3 in front, so index 1 is the 26 before it.
         w.Remembered(1, 7);  // the new distance again
         w.Remembered(0, 2);
         w.RepeatLast();
         w.Match(40, 1);      // overlapping: repeats the last byte
         w.Match(258 - 1, 30);
         // Index 3 is the fourth remembered distance. The matches above used 26, 3, 1 and 30, so
         // that place is filled by now.
         w.Remembered(3, 257);
       }},
      {"short runs of lengths and zeros",
       [](Lz29Writer& w) {
         w.Header(false, Lz29Writer::ShortRunLengths());
         w.Literals("short runs abc hij");
         w.Match(300 - 45, 0x123);
         w.Match(20, 15);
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
         // "second block " is 13 bytes long, so this copies "second" from the start of the same
         // block.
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
    // The builders leave the end code out; it is added here for each case.
    writer.EndFile(true);
    ExpectDecodes(writer);
  }
}

TEST(Decompressor29, LongDistancesAndLowDistanceRepeat) {
  Lz29Writer writer;
  writer.DefaultHeader();
  std::mt19937 random(7);
  std::string noise;
  // The farthest match below goes back 0x40005 bytes, so at least that many must exist first.
  // Noise makes a copy from a wrong distance show up as different bytes.
  for (int i = 0; i < 0x40010; ++i) writer.Literal(static_cast<uint8_t>(random()));
  // The length adjustment starts exactly at 0x2000 and 0x40000.
  writer.Match(10, 0x1FFF);
  writer.Match(10, 0x2000);
  writer.Match(10, 0x3FFFF);
  writer.Match(10, 0x40000);
  // Both adjustments apply at this distance, which makes 260 the longest LZ match: 258 plus one
  // for each.
  writer.Match(260, 0x40005);
  // Distances of slots 10 and above with equal low bits: one repeat symbol
  // covers this distance and the next 15.
  writer.Match(4, 0x105, false);
  // Steps of 16 keep the low four bits equal, from 0x115 up to 0x205. Only the first match writes
  // the repeat symbol; the other 15 depend on the decoder counting down.
  for (int i = 0; i < 16; ++i) writer.Match(4, 0x105 + 16 * (i + 1), i == 0);
  // The low digit changes from 5 to 4 here, so a decoder that repeated once too often would copy
  // from the wrong place.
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
    // Copies are taken now because after NextFile the writer's bytes and expected text are those
    // of the second file.
    std::vector<uint8_t> first = writer.bits.bytes;
    std::string firstExpected = writer.expected;

    writer.NextFile();
    // With tables kept, the second file has no header and starts directly with coded symbols.
    if (newTables) writer.Header(false, Lz29Writer::VariedLengths());
    writer.Literals("and two ");
    // 8 bytes of "and two " and 16 of the first file make 24, so the match copies "solid file one"
    // from the very first byte.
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
  // The count is of bytes the stream unpacked to, 10 + 200, although only 15 reached the channel.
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
  // An unsupported version is turned down before any packed byte is read.
  EXPECT_EQ(channel.position, 0u);
  // A failed read gives -1, unlike the 0 at the end of input. The flag survives the Feed inside
  // Decode.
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
    // The new size can be 0, which is why the loop below tests for an empty stream before it takes
    // a remainder by the size.
    if (trial % 2) bad.resize(random() % bad.size());  // truncated
    for (int k = 0; k < 1 + trial % 5; ++k) {
      // The XOR value is 1 to 255, never 0, so a single hit always changes its byte.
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
    // Trial 0 gives the empty stream, trial 49 the longest at 1813 bytes.
    std::vector<uint8_t> noise(trial * 37);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    ChannelDouble channel;
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    Decode(decoder, channel, noise, 1 << 20, false);
    EXPECT_LE(channel.output.size(), 1u << 20);
  }
}

// Goes into the stream byte by byte as the code of a new filter. DeltaDecode computes the result
// its run must give.
const uint8_t kDeltaProgram[29] = {0x2F, 0x01, 0x9A, 0x41, 0x80, 0xEC, 0x27, 0x48, 0x2F, 0x09,
                                   0x76, 0x6D, 0xD3, 0xEA, 0x41, 0x5B, 0x59, 0x44, 0xE8, 0x17,
                                   0x5C, 0xE1, 0x6C, 0x91, 0x4C, 0x4E, 0x3F, 0x77, 0x00};
const uint8_t kE8Program[53] = {0x97, 0x1B, 0x01, 0x28, 0x07, 0x06, 0x98, 0x08, 0x00, 0x00, 0x00, 0xD1, 0x3A, 0x10,
                                0x15, 0x92, 0xEC, 0x50, 0xCB, 0x99, 0x20, 0xB9, 0x25, 0xF0, 0x29, 0x19, 0x15, 0x53,
                                0x03, 0x12, 0xAE, 0x51, 0x10, 0x35, 0x59, 0x2B, 0x60, 0x04, 0x15, 0x6D, 0x40, 0x66,
                                0xAB, 0x02, 0x34, 0x49, 0x04, 0x36, 0x02, 0x52, 0x3E, 0x97, 0x00};

// Undoes the delta transform the way the filter must.
std::string DeltaDecode(const std::string& in, uint32_t channels) {
  std::string out(in.size(), '\0');
  size_t source = 0;
  // The input holds one channel after the other, the output interleaves them, so `source` runs on
  // while `i` jumps. With two channels, FF FF FE FF gives 1 and 2 at places 0 and 2, then 2 and 3
  // at places 1 and 3.
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t previous = 0;
    for (size_t i = c; i < in.size(); i += channels) {
      previous = static_cast<uint8_t>(previous - static_cast<uint8_t>(in[source++]));
      out[i] = static_cast<char>(previous);
    }
  }
  return out;
}

// A filter record: `number` is the filter number written (-1: none), the
// program goes with a new filter, `channels` becomes R0 when not 0.
std::vector<uint8_t> FilterBody(uint8_t& flags, int number, uint32_t start, uint32_t length,
                                const uint8_t* program, uint32_t programSize, uint32_t channels) {
  // The fields have a fixed order, and `flags` tells the decoder which optional ones are present,
  // so both must be built together.
  FilterBodyWriter body;
  flags = 0;
  // A written 0 drops the known filters and begins a new list; a higher number means the filter at
  // that number minus one. Without a number the last used filter runs again.
  if (number >= 0) {
    flags |= 0x80;
    body.Number(static_cast<uint32_t>(number));
  }
  // The flag stands for 258 that the decoder adds back: a start of 262 is written as 4.
  if (start >= 258) {
    flags |= 0x40;
    start -= 258;
  }
  body.Number(start);
  // A length of 0 leaves the field out, and the filter's previous block length applies.
  if (length != 0) {
    flags |= 0x20;
    body.Number(length);
  }
  if (channels != 0) {
    flags |= 0x10;
    // Seven mask bits, one for each of R0 to R6. The value 1 selects R0 alone, so exactly one
    // number follows.
    body.Bits(1, 7);
    body.Number(channels);
  }
  // No flag announces the program; the decoder expects one when the number names a new filter. A
  // non-null program of size 0 still writes its size, which the test of impossible records uses.
  if (program != nullptr) {
    body.Number(programSize);
    for (uint32_t i = 0; i < programSize; ++i) body.Bits(program[i], 8);
  }
  return body.Finish();
}

void WriteFilter(Lz29Writer& w, int number, uint32_t start, uint32_t length, const uint8_t* program,
                 uint32_t programSize, uint32_t channels) {
  // `start` counts from the output position at which the record is written, and the record itself
  // adds no output. Call this before writing the bytes to be filtered.
  uint8_t flags;
  std::vector<uint8_t> body = FilterBody(flags, number, start, length, program, programSize, channels);
  w.FilterRecord(flags, body);
}

// Replaces the writer's expected bytes from `at` on by `bytes`.
void ExpectInstead(Lz29Writer& w, size_t at, const std::string& bytes) {
  // The range must already be written. Equal sizes on both sides keep later offsets valid.
  w.expected.replace(at, bytes.size(), bytes);
}

TEST(Decompressor29Filters, StandardFiltersRunOnTheirBlocks) {
  Lz29Writer writer;
  writer.DefaultHeader();
  for (int i = 0; i < 0x100; ++i) writer.Literal(static_cast<uint8_t>(i));
  // x86 block starting 3 bytes after the record, at file offset 0x103.
  WriteFilter(writer, 0, 3, 12, kE8Program, sizeof(kE8Program), 0);
  writer.Literals("abc");
  writer.Literals(std::string("\x90\xE8\x10\x00\x00\x00\x90\x90\xE8\x01\x02\x03", 12));
  // The first operand lies at offset 0x105, and 0x10 - 0x105 is 0xFFFFFF0B, stored low byte first.
  // The second E8 has only three bytes after it in the block, too few for an operand, so it stays
  // as it is. The explicit 12 keeps the zero bytes in the string.
  ExpectInstead(writer, 0x103, std::string("\x90\xE8\x0B\xFF\xFF\xFF\x90\x90\xE8\x01\x02\x03", 12));
  // A delta filter as a second filter number, over 300 bytes that start at once.
  WriteFilter(writer, 2, 0, 300, kDeltaProgram, sizeof(kDeltaProgram), 3);
  std::string block;
  for (int i = 0; i < 300; ++i) block.push_back(static_cast<char>(i * 7 + (i % 3) * 50));
  size_t at = writer.expected.size();
  writer.Literals(block);
  ExpectInstead(writer, at, DeltaDecode(block, 3));
  // The same number again runs the known program with the remembered length.
  WriteFilter(writer, 2, 258 + 4, 0, nullptr, 0, 3);
  writer.Literals("tail");
  // The start of 262 passes over "tail" and the first 258 of the 'q' bytes; the remembered length
  // of 300 covers the rest.
  at = writer.expected.size() + 258;
  std::string rest(300 + 258, 'q');
  writer.Literals(rest);
  writer.Literals("end");
  ExpectInstead(writer, at, DeltaDecode(std::string(300, 'q'), 3));
  writer.EndFile(true);
  ExpectDecodes(writer);
}

TEST(Decompressor29Filters, ChainedFiltersOnOneBlockAndABlockAcrossTheWindowEnd) {
  Lz29Writer writer;
  writer.DefaultHeader();
  // Run the window up to 100 bytes before its end.
  writer.Literal('x');
  // The window holds 0x400000 bytes, so the 250-byte block has 100 bytes before its end and 150
  // after the wrap.
  size_t target = 0x400000 - 100;
  while (writer.expected.size() + 258 <= target) writer.Match(258, 1);
  while (writer.expected.size() < target) writer.Literal('y');
  // Two records for the same block: the second runs on the first's output.
  WriteFilter(writer, 0, 0, 250, kDeltaProgram, sizeof(kDeltaProgram), 2);
  // No number, length or program: the same filter runs again over the same 250 bytes. Nothing is
  // written between the records, so start 0 means the same place in both.
  WriteFilter(writer, -1, 0, 0, nullptr, 0, 2);
  std::string block;
  for (int i = 0; i < 250; ++i) block.push_back(static_cast<char>(i * 13));
  size_t at = writer.expected.size();
  writer.Literals(block);
  ExpectInstead(writer, at, DeltaDecode(DeltaDecode(block, 2), 2));
  writer.Literals("after");
  writer.EndFile(true);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  std::string out = Decode(decoder, channel, writer.bits.bytes, static_cast<int64_t>(writer.expected.size()), false);
  ASSERT_EQ(out.size(), writer.expected.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
  EXPECT_TRUE(out == writer.expected);
  EXPECT_TRUE(decoder.WindowWrapped);
}

TEST(Decompressor29Filters, ImpossibleRecordsEndDecoding) {
  struct Case {
    const char* name;
    int number;
    const uint8_t* program;
    uint32_t programSize;
    size_t cutBody;  // bytes dropped from the end of the body
  } cases[] = {
      {"filter number beyond the known ones", 3, kDeltaProgram, sizeof(kDeltaProgram), 0},
      {"new filter without code", 0, kDeltaProgram, 0, 0},
      {"code that runs past the body", 0, kDeltaProgram, sizeof(kDeltaProgram), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lz29Writer writer;
    writer.DefaultHeader();
    writer.Literals("before");
    uint8_t flags;
    std::vector<uint8_t> body = FilterBody(flags, c.number, 0, 10, c.program, c.programSize, 1);
    // The size field still promises 29 bytes of code, but the body now ends before them.
    body.resize(body.size() - c.cutBody);
    writer.FilterRecord(flags, body);
    writer.Literals("after the record");
    writer.EndFile(true);
    ChannelDouble channel;
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    // The target of 100 exceeds everything in the stream, so it is the bad record that stops the
    // output after "before".
    EXPECT_EQ(Decode(decoder, channel, writer.bits.bytes, 100, false), "before");
    // A failed record leaves no trace: no filter, nothing queued.
    EXPECT_TRUE(decoder.Filters.empty());
    EXPECT_TRUE(decoder.Queue.empty());
  }
}

TEST(Decompressor29, SuspendedRunsContinueWhereTheyStopped) {
  Lz29Writer writer;
  writer.DefaultHeader();
  writer.Literals("suspend");
  while (writer.expected.size() < 9000000) writer.Match(258, 7);
  writer.Literals("done");
  writer.EndFile(true);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  // Set up by hand because Decode would rewind the input and clear the output, while here
  // successive runs must go on from the same place.
  channel.Feed(writer.bits.bytes);
  channel.suspendOnWrite = &decoder;
  decoder.TargetSize = static_cast<int64_t>(writer.expected.size());
  decoder.Finished = false;
  int calls = 0;
  do {
    // The test never clears Suspended, so each Run has to resume by itself. The limit of 100 calls
    // ends the loop if it makes no progress.
    decoder.Run(29, false);
    ++calls;
    if (calls == 1) {
      EXPECT_FALSE(decoder.Finished);
      EXPECT_LT(channel.output.size(), 0x400000u);
    }
  } while (!decoder.Finished && calls < 100);
  // Just over 9000000 bytes are two windows of 4194304 and a remainder, so two runs stop at a
  // write with work left and the third finishes.
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(channel.output.size(), writer.expected.size());
  EXPECT_TRUE(channel.output == writer.expected);
}

TEST(Decompressor29Filters, BlockInTheNextRoundOfTheWindowWaitsForIt) {
  // A start that reaches past the unflushed data names the block one window
  // round later: the first flush passes it over, a later one runs it.
  Lz29Writer writer;
  writer.DefaultHeader();
  for (int i = 0; i < 1000; ++i) writer.Literal(static_cast<uint8_t>(i * 31));
  // The record stands at output position 1000, and 1000 + 0x400000 - 500 is 0x400000 + 500. Window
  // position 500 is still unflushed from this round when the record is read.
  const uint32_t start = 0x400000 - 500;  // position 500 of the next round
  WriteFilter(writer, 0, start, 100, kDeltaProgram, sizeof(kDeltaProgram), 1);
  while (writer.expected.size() + 258 < 0x400000 + 500) writer.Match(258, 1000);
  while (writer.expected.size() < 0x400000 + 500) writer.Literal('z');
  // Each 0xFF raises the running value by one, so the filtered block is 1, 2 and so on to 100.
  std::string block(100, '\xFF');
  size_t at = writer.expected.size();
  writer.Literals(block);
  ExpectInstead(writer, at, DeltaDecode(block, 1));
  writer.Literals("past the block");
  writer.EndFile(true);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  std::string out = Decode(decoder, channel, writer.bits.bytes, static_cast<int64_t>(writer.expected.size()), false);
  ASSERT_EQ(out.size(), writer.expected.size());
  EXPECT_EQ(out.substr(500, 100), writer.expected.substr(500, 100));  // untouched in the first round
  EXPECT_EQ(out.substr(at, 100), DeltaDecode(block, 1));
  EXPECT_TRUE(out == writer.expected);
}

TEST(Decompressor29Filters, FilteredOutputIsCutAtTheEntrySize) {
  Lz29Writer writer;
  writer.DefaultHeader();
  writer.Literals("head");
  WriteFilter(writer, 0, 0, 300, kDeltaProgram, sizeof(kDeltaProgram), 1);
  writer.Literals(std::string(300, '\x01'));
  writer.EndFile(true);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  std::string out = Decode(decoder, channel, writer.bits.bytes, 104, false);
  EXPECT_EQ(out.size(), 104u);
  // The filter runs over its whole 300 bytes and the cut comes afterwards: 4 bytes of "head" leave
  // room for 100 filtered ones.
  EXPECT_EQ(out.substr(4), DeltaDecode(std::string(300, '\x01'), 1).substr(0, 100));
  EXPECT_EQ(decoder.WrittenSize, 304);
}

}  // namespace
