/*
 * Encodes data with PpmModel into a byte sink, decodes it again from a byte source and compares,
 * then tests the unit allocator below the model on its own. Encode and Decode run one block on a
 * fresh model, while EncodeBlock and DecodeBlock take the model and the stream from the caller, so
 * that several blocks can share them. A block is BeginEncoding, the bytes, then EndEncoding; the
 * decoding side is told separately how many bytes to take. Inputs come from seeded generators, so
 * a failure repeats from run to run.
 */
#include "codec/ppm_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A writer like the compressor's bit writer: a 32 KB buffer handed on at the
// flush size.
struct TestSink {
  uint8_t buffer[0x8000] = {};
  int32_t length = 0;
  Bytes out;
  PpmByteSink Sink() {
    PpmByteSink s;
    s.Buffer = buffer;
    s.Length = &length;
    s.Owner = this;
    s.Flush = [](void* o) {
      auto* self = static_cast<TestSink*>(o);
      self->out.insert(self->out.end(), self->buffer, self->buffer + self->length);
      self->length = 0;
    };
    return s;
  }
  // Adds the tail that has not been flushed. Call it after EndEncoding, which may still write to
  // the buffer; a second call adds nothing, as the length is then 0.
  Bytes Finish() {
    out.insert(out.end(), buffer, buffer + length);
    length = 0;
    return out;
  }
};

// A reader like the decompressor's: a 32 KB buffer whose tail moves to the
// front once more than 0x4000 bytes are used.
struct TestSource {
  explicit TestSource(Bytes d) : data(std::move(d)) { Refill(); }
  Bytes data;
  size_t taken = 0;
  uint8_t buffer[0x8000] = {};
  int32_t position = 0;
  int32_t filled = 0;
  // Returns false only when the reader has run past the filled bytes. At the end of the data it
  // copies nothing and still returns true, so the failure shows later, once position exceeds
  // filled.
  bool Refill() {
    int32_t left = filled - position;
    if (left < 0) return false;
    if (position > 0x4000) {
      std::memmove(buffer, buffer + position, static_cast<size_t>(left));
      position = 0;
      filled = left;
    }
    size_t room = static_cast<size_t>(0x8000 - filled) & ~size_t(15);
    size_t n = std::min(room, data.size() - taken);
    std::memcpy(buffer + filled, data.data() + taken, n);
    taken += n;
    filled += static_cast<int32_t>(n);
    return true;
  }
  PpmByteSource Source() {
    PpmByteSource s;
    s.Buffer = buffer;
    s.Position = &position;
    s.Capacity = 0x8000;
    s.Owner = this;
    s.Refill = [](void* o) { return static_cast<TestSource*>(o)->Refill(); };
    return s;
  }
  // Bytes consumed from the stream so far.
  size_t Consumed() const { return taken - static_cast<size_t>(filled - position); }
};

// Returns only what has been flushed; the tail is still in the sink's buffer, so callers that need
// the whole stream use sink.Finish(). Blocks written to the same sink one after another form one
// stream.
Bytes EncodeBlock(PpmModel& model, TestSink& sink, const Bytes& data, int order, int mb, bool restart, int escape) {
  model.BeginEncoding(sink.Sink(), order, mb, restart, escape);
  for (uint8_t b : data) model.EncodeByte(b);
  model.EndEncoding();
  return sink.out;
}

Bytes Encode(const Bytes& data, int order, int mb) {
  PpmModel model;
  TestSink sink;
  EncodeBlock(model, sink, data, order, mb, true, -1);
  return sink.Finish();
}

// Decodes `count` bytes of one block; stops early on -1.
Bytes DecodeBlock(PpmModel& model, TestSource& source, size_t count, int& escape, bool* ok = nullptr) {
  Bytes out;
  bool started = model.BeginDecoding(source.Source(), escape);
  if (ok) *ok = started;
  if (!started) return out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int c = model.DecodeByte();
    if (c < 0) {
      if (ok) *ok = false;
      break;
    }
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// With a count above 0, a failure gives a result shorter than count, so the callers' comparison
// with the original fails.
Bytes Decode(const Bytes& stream, size_t count) {
  PpmModel model;
  TestSource source(stream);
  int escape = 2;
  return DecodeBlock(model, source, count, escape);
}

Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ", "model ", "codes ", "bytes ", "with ", "context ", "of ",
                                       "order ", "escape, ", "and ", "a ", "range ", "coder. ", "\n"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes Binary(size_t n, uint32_t seed) {
  // Records of little-endian counters and flags, as in executable tables.
  std::mt19937 rng(seed);
  Bytes out;
  for (uint32_t i = 0; out.size() < n; ++i) {
    // The low two bits are noise while the rest counts up by 16 per record, so the upper bytes
    // change slowly: the second byte first becomes 1 at i = 16.
    uint32_t v = i * 16 + (rng() % 4);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    out.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : 0x00));
    out.push_back(static_cast<uint8_t>(0x40 + rng() % 8));
  }
  out.resize(n);
  return out;
}

Bytes Runs(size_t n) {
  Bytes out;
  // Run lengths go through 1000, 1300 and so on up to 2800, then start over. Neighbouring runs
  // differ in value because 53 times i changes modulo 256 with each step.
  for (uint32_t i = 0; out.size() < n; ++i) out.insert(out.end(), 1000 + (i % 7) * 300, static_cast<uint8_t>(i * 53));
  out.resize(n);
  return out;
}

struct RoundTripCase {
  const char* name;
  Bytes data;
  int order;
  int mb;
};

TEST(PpmModel, RoundTripsKindsOfData) {
  const RoundTripCase cases[] = {
      {"empty", {}, 6, 1},
      {"one byte", {0x41}, 6, 1},
      {"text", Text(200000, 1), 6, 8},
      {"text order 2", Text(100000, 2), 2, 1},
      {"binary", Binary(150000, 3), 8, 4},
      {"random", Random(120000, 4), 4, 2},
      {"random order 64", Random(60000, 5), 64, 1},
      {"runs", Runs(300000), 16, 2},
      {"all zero", Bytes(100000, 0), 64, 1},
      {"all 0xFF", Bytes(50000, 0xFF), 3, 1},
  };
  for (const auto& c : cases) {
    Bytes stream = Encode(c.data, c.order, c.mb);
    EXPECT_EQ(Decode(stream, c.data.size()), c.data) << c.name;
  }
  // Compresses what it should.
  Bytes text = Text(200000, 1);
  // A round trip would also pass with a model that predicts badly, so the size is bounded too:
  // 200000 bytes of text must come out below 66666.
  EXPECT_LT(Encode(text, 6, 8).size(), text.size() / 3);
  EXPECT_LT(Encode(Bytes(100000, 0), 64, 1).size(), 1000u);
}

TEST(PpmModel, RoundTripsEveryOrderCode) {
  Bytes data = Text(30000, 7);
  Bytes mixed = Binary(20000, 8);
  data.insert(data.end(), mixed.begin(), mixed.end());
  for (int code = 1; code < 32; ++code) {
    // Codes 1 to 15 stand for orders 2 to 16, one apart; from code 16 on the orders are three
    // apart, so 16 gives 19 and 31 gives 64.
    int order = code < 16 ? code + 1 : 3 * code - 29;
    Bytes stream = Encode(data, order, 1);
    ASSERT_EQ(stream[0] & 0x1F, code) << order;
    EXPECT_EQ(Decode(stream, data.size()), data) << "order " << order;
  }
}

// Follows the encoder's text pointer to see the model start over.
size_t CountRestarts(const Bytes& data, int order, int mb, Bytes* stream) {
  PpmModel model;
  TestSink sink;
  model.BeginEncoding(sink.Sink(), order, mb, true, -1);
  size_t restarts = 0;
  uint32_t previous = 0;
  for (uint8_t b : data) {
    model.EncodeByte(b);
    uint32_t text = model.Allocator().Text;
    // Counts a restart when the pointer falls back. A step back by a single byte is let pass: from
    // 500 to 499, 499 + 1 < 500 is false.
    if (text + 1 < previous) ++restarts;
    previous = text;
  }
  model.EndEncoding();
  *stream = sink.Finish();
  return restarts;
}

TEST(PpmModel, FullMemoryRestartsInStep) {
  struct Case {
    const char* name;
    Bytes data;
    int order;
  };
  Bytes mixed = Text(700000, 11);
  Bytes random = Random(300000, 12);
  // Puts 500 bytes of noise at the start of each 2000-byte stretch up to offset 598500, leaving
  // the last part as plain text.
  for (size_t i = 0; i < random.size(); i += 1000) std::copy_n(random.begin() + i, 500, mixed.begin() + i * 2);
  const Case cases[] = {
      {"random order 64", Random(900000, 9), 64},
      {"random order 4", Random(1500000, 10), 4},
      {"text and noise order 16", mixed, 16},
  };
  for (const auto& c : cases) {
    Bytes stream;
    size_t restarts = CountRestarts(c.data, c.order, 1, &stream);
    EXPECT_GE(restarts, 1u) << c.name;
    EXPECT_EQ(Decode(stream, c.data.size()), c.data) << c.name;
  }
}

TEST(PpmModel, LargeMemoryRoundTrip) {
  Bytes data = Text(400000, 13);
  Bytes more = Random(100000, 14);
  data.insert(data.end(), more.begin(), more.end());
  Bytes stream = Encode(data, 8, 40);
  EXPECT_EQ(Decode(stream, data.size()), data);
}

TEST(PpmModel, HeaderBytes) {
  struct Case {
    int order;
    int mb;
    bool restart;
    int escape;
    Bytes header;
  };
  // In these headers 0x80 is set throughout, 0x40 announces an escape byte, 0x20 marks a restart
  // and the low five bits carry the order code. The second byte is the megabytes minus one. Order
  // 6 with 10 MB thus gives 0x80 + 0x20 + 5 = 0xA5 and 9. Orders 17 and 18 have no code of their
  // own and are written like 16, with code 15.
  const Case cases[] = {
      {6, 10, true, -1, {0xA5, 9}},
      {16, 1, true, 7, {0xEF, 0, 7}},
      {17, 1, true, -1, {0xAF, 0}},
      {18, 1, true, -1, {0xAF, 0}},
      {19, 1, true, -1, {0xB0, 0}},
      {64, 128, true, 0x2A, {0xFF, 127, 0x2A}},
      {2, 1, true, -1, {0xA1, 0}},
  };
  for (const auto& c : cases) {
    PpmModel model;
    TestSink sink;
    model.BeginEncoding(sink.Sink(), c.order, c.mb, c.restart, c.escape);
    Bytes got(sink.buffer, sink.buffer + sink.length);
    EXPECT_EQ(got, c.header) << "order " << c.order;
  }
  // A model without context is restarted whatever the caller asks.
  PpmModel model;
  TestSink sink;
  model.BeginEncoding(sink.Sink(), 4, 2, false, -1);
  EXPECT_EQ(Bytes(sink.buffer, sink.buffer + sink.length), (Bytes{0xA3, 1}));
  // A block that continues the model has the flags byte only.
  model.EndEncoding();
  // Drops what has been written so far, so that the buffer then starts with the second header:
  // 0x80 plus code 3, with no restart bit and no memory byte.
  sink.length = 0;
  model.BeginEncoding(sink.Sink(), 4, 2, false, -1);
  EXPECT_EQ(Bytes(sink.buffer, sink.buffer + sink.length), (Bytes{0x83}));
}

TEST(PpmModel, DecoderHeaderFaults) {
  int escape = 2;
  {
    // No model memory and no restart.
    PpmModel model;
    TestSource source(Bytes{0x85, 0, 0, 0, 0});
    EXPECT_FALSE(model.BeginDecoding(source.Source(), escape));
    EXPECT_EQ(model.DecodeByte(), -1);
  }
  {
    // Order 1 with restart releases the memory of a running model.
    PpmModel model;
    TestSource good(Encode(Text(1000, 1), 6, 1));
    ASSERT_TRUE(model.BeginDecoding(good.Source(), escape));
    EXPECT_EQ(model.Allocator().Size, 1u << 20);
    TestSource bad(Bytes{0xA0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(model.BeginDecoding(bad.Source(), escape));
    EXPECT_EQ(model.Allocator().Size, 0u);
    TestSource resume(Bytes{0x85, 0, 0, 0, 0});
    EXPECT_FALSE(model.BeginDecoding(resume.Source(), escape));
  }
  {
    // Memory byte 255 is 256 MB; the escape byte is taken.
    PpmModel model;
    // 0xE5 is 0x80 + 0x40 + 0x20 + 5, so a memory byte and an escape byte follow it. The four
    // zeros after them are taken in to start the range decoder, which makes up the 7 consumed
    // bytes below.
    TestSource source(Bytes{0xE5, 0xFF, 0x11, 0, 0, 0, 0});
    EXPECT_TRUE(model.BeginDecoding(source.Source(), escape));
    EXPECT_EQ(model.Allocator().Size, 256u << 20);
    EXPECT_EQ(model.MaxOrderValue(), 6);
    EXPECT_EQ(escape, 0x11);
    EXPECT_EQ(source.Consumed(), 7u);
  }
}

// Several blocks of one stream: the model runs on, the decoder ends each
// block exactly where the next header starts, and a header without restart
// ignores its order bits.
TEST(PpmModel, ModelRunsOnAcrossBlocks) {
  const Bytes parts[] = {Text(50000, 21), Binary(30000, 22), Text(40000, 23), Bytes(5000, 'a')};
  PpmModel encoder;
  TestSink sink;
  std::vector<size_t> starts;
  for (size_t i = 0; i < 4; ++i) {
    starts.push_back(sink.out.size() + static_cast<size_t>(sink.length));
    bool restart = i == 0 || i == 3;
    EncodeBlock(encoder, sink, parts[i], i == 3 ? 3 : 8, 2, restart, i == 2 ? 9 : -1);
  }
  Bytes stream = sink.Finish();
  // Different order bits in the continuing second block.
  stream[starts[1]] = static_cast<uint8_t>((stream[starts[1]] & ~0x1F) | 0x02);

  PpmModel decoder;
  TestSource source(stream);
  int escape = 2;
  for (size_t i = 0; i < 4; ++i) {
    // Fails if the previous block was read a byte too far or too short, since the next header
    // would then be taken from the wrong place.
    ASSERT_EQ(source.Consumed(), starts[i]) << "block " << i;
    bool ok = false;
    EXPECT_EQ(DecodeBlock(decoder, source, parts[i].size(), escape, &ok), parts[i]) << "block " << i;
    EXPECT_TRUE(ok);
    // Block 1 now carries code 2, for order 3, in its header, yet the order must stay 8 because
    // that block does not restart.
    EXPECT_EQ(decoder.MaxOrderValue(), i == 3 ? 3 : 8);
    if (i == 2) {
      EXPECT_EQ(escape, 9);
    }
  }
  EXPECT_EQ(source.Consumed(), stream.size());
}

// The compressor takes over a decoder's model to continue a solid stream.
TEST(PpmModel, CopiedModelContinuesTheStream) {
  Bytes first = Text(60000, 31);
  Bytes second = Text(60000, 32);
  PpmModel encoder;
  TestSink sink;
  EncodeBlock(encoder, sink, first, 6, 1, true, -1);
  Bytes firstStream = sink.Finish();

  // Decode the first block, hand the model over, continue encoding.
  auto decoder = std::make_unique<PpmModel>();
  TestSource source(firstStream);
  int escape = 2;
  ASSERT_EQ(DecodeBlock(*decoder, source, first.size(), escape), first);
  PpmModel continued;
  // The temporary sink is gone after this statement, so nothing may be encoded with this model
  // until EncodeBlock hands it a new one.
  continued.BeginEncoding(TestSink().Sink(), 4, 1, true, -1);  // a model of its own first
  continued = *decoder;
  // The copy has to come first, as the decoder has no context after this call. The decoder is then
  // destroyed before encoding goes on, so the copy must work without it.
  decoder->DisownMemory();
  EXPECT_FALSE(decoder->HasContext());
  decoder.reset();
  TestSink sink2;
  EncodeBlock(continued, sink2, second, 6, 1, false, -1);
  Bytes stream = firstStream;
  Bytes secondStream = sink2.Finish();
  // 0x85 lacks the restart bit, so the encoder went on with the decoder's model; a restart would
  // have given 0xA5.
  EXPECT_EQ(secondStream[0], 0x85);
  stream.insert(stream.end(), secondStream.begin(), secondStream.end());

  PpmModel check;
  TestSource all(stream);
  EXPECT_EQ(DecodeBlock(check, all, first.size(), escape), first);
  EXPECT_EQ(DecodeBlock(check, all, second.size(), escape), second);
}

// Hostile data after a valid header: any output, but no crash, no reading
// outside the model memory, and -1 rather than following bad references.
TEST(PpmModel, CorruptDataStaysInBounds) {
  Bytes good = Encode(Text(20000, 41), 8, 1);
  std::mt19937 rng(42);
  int failures = 0;
  for (int round = 0; round < 60; ++round) {
    Bytes bad = good;
    if (round % 2 == 0) {
      for (size_t i = 6 + rng() % 50; i < bad.size(); i += 1 + rng() % 400) bad[i] = static_cast<uint8_t>(rng());
    } else {
      Bytes noise = Random(20000, static_cast<uint32_t>(round));
      bad.resize(6);
      bad.insert(bad.end(), noise.begin(), noise.end());
      // Odd rounds keep 6 bytes and follow them with noise. The flags byte becomes a restart with
      // a code from 1 to 31, so that code 0, the refused order 1, does not come up.
      bad[0] = static_cast<uint8_t>(0xA0 | (1 + rng() % 31));
    }
    PpmModel model;
    TestSource source(bad);
    int escape = 2;
    bool ok = false;
    Bytes out = DecodeBlock(model, source, 40000, escape, &ok);
    if (!ok) ++failures;
    // Decoding past the end of the data is bounded by the caller's count.
    EXPECT_LE(out.size(), 40000u);
  }
  // Wrong bytes alone are not a failure, so no particular round has to fail, but at least one of
  // the 60 must.
  EXPECT_GT(failures, 0);
}

// ---------------------------------------------------------------------------
// Allocator

class PpmAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alloc.Allocate(1);
    alloc.Reset();
  }
  void TearDown() override { alloc.Release(); }

  // Records a live block, checking it lies in the units area and overlaps
  // no other live block.
  void Track(uint32_t block, int units) {
    ASSERT_NE(block, 0u);
    // A block occupies its whole class, not just the units asked for: 5 units fall in the class of
    // 6 and take 72 bytes.
    uint32_t cls = alloc.UnitsToClass[units - 1];
    uint32_t bytes = alloc.ClassUnits[cls] * PpmUnitAllocator::kUnitSize;
    ASSERT_GE(block, alloc.UnitsStart);
    ASSERT_LE(block + bytes, alloc.Size);
    ASSERT_GT(block, alloc.Text);
    // Only the two neighbours in address order need checking, since the blocks already recorded do
    // not overlap each other.
    auto next = live.lower_bound(block);
    if (next != live.end()) {
      ASSERT_LE(block + bytes, next->first) << "overlaps the next block";
    }
    if (next != live.begin()) {
      auto prev = std::prev(next);
      ASSERT_LE(prev->first + prev->second, block) << "overlaps the previous block";
    }
    live[block] = bytes;
  }

  PpmUnitAllocator alloc;
  std::map<uint32_t, uint32_t> live;  // start -> bytes
};

TEST_F(PpmAllocatorTest, ClassTablesAndLayout) {
  const uint8_t expected[] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,  32,  36,  40,  44,  48,  52,
                              56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  // Classes grow by 1 unit up to 4, by 2 up to 12, by 3 up to 24 and by 4 up to 128, which makes
  // 38.
  EXPECT_EQ(0, std::memcmp(alloc.ClassUnits, expected, sizeof(expected)));
  for (int n = 1; n <= 128; ++n) {
    int cls = alloc.UnitsToClass[n - 1];
    EXPECT_GE(alloc.ClassUnits[cls], n);
    if (cls > 0) {
      EXPECT_LT(alloc.ClassUnits[cls - 1], n);
    }
  }
  EXPECT_EQ(alloc.HiUnit, 1u << 20);
  // About seven eighths of the memory, in whole units: 1048576 / 96 = 10922, and 12 * 10922 * 7 =
  // 917448 bytes go to units, leaving 131128 below them.
  EXPECT_EQ(alloc.UnitsStart, (1u << 20) - 12u * ((1u << 20) / 96) * 7);
  EXPECT_EQ(alloc.LoUnit, alloc.UnitsStart);
  EXPECT_EQ(alloc.AllocatedSize, (1u << 20) / 12 * 12 + 12);
  // Contexts come from the top of the gap, units from the bottom.
  EXPECT_EQ(alloc.AllocateContext(), (1u << 20) - 12);
  EXPECT_EQ(alloc.AllocateUnits(5), alloc.UnitsStart);
  EXPECT_EQ(alloc.LoUnit, alloc.UnitsStart + 6 * 12);
}

TEST_F(PpmAllocatorTest, RandomWorkloadKeepsBlocksApart) {
  std::mt19937 rng(5);
  std::vector<std::pair<uint32_t, int>> blocks;
  bool exhausted = false;
  // An ASSERT inside Track only leaves Track, so the loop itself has to look for a fatal failure.
  for (int step = 0; step < 200000 && !HasFatalFailure(); ++step) {
    uint32_t action = rng() % 10;
    if (action < 5 || blocks.empty()) {
      int units = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 128 : 8));
      uint32_t b = action == 0 ? alloc.AllocateContext() : alloc.AllocateUnits(units);
      if (action == 0) units = 1;
      if (b == 0) {
        exhausted = true;
        continue;
      }
      Track(b, units);
      blocks.push_back({b, units});
    } else {
      size_t i = rng() % blocks.size();
      auto [b, units] = blocks[i];
      // Taken out of the map before the call, because the new place may overlap the old one, for
      // example when a block shrinks where it is.
      live.erase(b);
      if (action < 7) {
        alloc.FreeUnits(b, units);
        blocks[i] = blocks.back();
        blocks.pop_back();
      } else if (action < 9 && units < 128) {
        uint32_t moved = alloc.ExpandUnits(b, units);
        if (moved == 0) {
          exhausted = true;
          blocks[i] = blocks.back();
          blocks.pop_back();
          continue;  // the old block stays owned by nobody, as after a failed expand
        }
        Track(moved, units + 1);
        blocks[i] = {moved, units + 1};
      } else if (units > 1) {
        int smaller = 1 + static_cast<int>(rng() % static_cast<uint32_t>(units - 1));
        uint32_t moved = alloc.ShrinkUnits(b, units, smaller);
        Track(moved, smaller);
        blocks[i] = {moved, smaller};
      } else {
        // Reached when a one-unit block was picked for shrinking; it is unchanged and goes back
        // into the map.
        Track(b, units);
      }
    }
  }
  EXPECT_TRUE(exhausted);
}

TEST_F(PpmAllocatorTest, GluingMergesFreedNeighbours) {
  // Fill the units area with single units, free them all, and ask for the
  // largest class: only merged blocks can serve it.
  std::vector<uint32_t> singles;
  for (;;) {
    uint32_t b = alloc.AllocateUnits(1);
    if (b == 0) break;
    singles.push_back(b);
  }
  ASSERT_GT(singles.size(), 1000u);
  EXPECT_EQ(alloc.AllocateUnits(128), 0u);
  for (uint32_t b : singles) alloc.FreeUnits(b, 1);
  // The failed request above used the glue countdown; run it down to zero.
  while (alloc.GlueCount != 0) EXPECT_EQ(alloc.AllocateUnits(128), 0u);
  // With the countdown at 0, this request merges neighbouring free blocks before it gives up.
  uint32_t big = alloc.AllocateUnits(128);
  ASSERT_NE(big, 0u);
  Track(big, 128);
  size_t blocks = 0;
  for (int cls = 0; cls < PpmUnitAllocator::kClassCount; ++cls) blocks += alloc.FreeBlockCount(cls);
  // Leaving aside the block just taken, the singles must have merged into blocks of more than 64
  // units on average.
  EXPECT_LT(blocks, singles.size() / 64);
}

}  // namespace
