/*
 * Turns each literal or match call into Huffman symbols and raw extra bits, and replays the same
 * token on a window so that the stream and the expected bytes grow together. Header has to come
 * before the first token, because it fills the lengths and codes that PutSymbol looks up. The
 * remembered distances, the last match and the low-bits repeat count carry over from call to call,
 * so the order of calls decides both the bits and the bytes. FilterBodyWriter prepares a body
 * separately, which FilterRecord then embeds behind its own symbol.
 */
#include "lz29_writer.h"

#include <stdexcept>

namespace lz29test {

namespace {

// The four alphabets lie back to back in this order in one list of lengths, 299 + 60 + 17 + 28 =
// 404; Header cuts the list at these offsets.
constexpr int kMain = 299, kDist = 60, kLow = 17, kRep = 28, kAll = 404;

// A code covers its base plus whatever its extra bits add, so the last one ends at 224 + 31 = 255.
// Match and Remembered take off the smallest length before searching here.
const uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const int kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const int kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct Slots {
  uint32_t base[60];
  int bits[60];
  Slots() {
    // Number of slots for each count of extra bits. The spans add up to 0x400000, the largest
    // distance Match accepts, and slot 10 (base 32) is the first with 4 extra bits.
    const int perBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t b = 0;
    int s = 0;
    for (int n = 0; n < 19; ++n)
      for (int k = 0; k < perBits[n]; ++k, ++s) {
        base[s] = b;
        bits[s] = n;
        b += 1u << n;
      }
  }
};
const Slots kSlots;

void Check(bool ok, const char* what) {
  if (!ok) throw std::logic_error(what);
}

}  // namespace

// Only the low `bits` bits of the value are written, highest first; a count of 0 writes nothing,
// which codes without extra bits rely on.
void TestBitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bitCount_ % 8 == 0) bytes.push_back(0);
    if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
    ++bitCount_;
  }
}

void TestBitWriter::AlignZero() {
  while (bitCount_ % 8 != 0) Put(0, 1);
}

// Lengths must not exceed 15. For {2, 1, 2} the first code of length 2 is (0 + 1) << 1 = 2, which
// gives the codes 10, 0 and 11. An absent symbol keeps code 0, so only its zero length tells it
// apart.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {};
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int l = 1; l <= 15; ++l) {
    code = (code + count[l - 1]) << 1;
    if (l == 1) code = 0;
    next[l] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

Lz29Writer::Lz29Writer() : oldLengths_(kAll, 0) {}

// Equal lengths work because each alphabet fits its width: 299 of 512, 60 of 64, 17 and 28 of 32
// codes.
std::vector<uint8_t> Lz29Writer::DefaultLengths() {
  std::vector<uint8_t> l;
  l.insert(l.end(), kMain, 9);
  l.insert(l.end(), kDist, 6);
  l.insert(l.end(), kLow, 5);
  l.insert(l.end(), kRep, 5);
  return l;
}

std::vector<uint8_t> Lz29Writer::VariedLengths() {
  std::vector<uint8_t> l(kAll, 0);
  for (int s = 0; s < kMain; ++s) l[s] = static_cast<uint8_t>(8 + s % 3);
  for (int s = 0xF0; s < 0xFF; ++s) l[s] = 0;  // absent literals
  l[0xFF] = 15;
  for (int s = 0; s < kDist; ++s) l[kMain + s] = static_cast<uint8_t>(6 + s % 2);
  for (int s = 0; s < kLow; ++s) l[kMain + kDist + s] = static_cast<uint8_t>(s < 9 ? 4 : 5);
  for (int s = 0; s < kRep; ++s) l[kMain + kDist + kLow + s] = static_cast<uint8_t>(5 + s % 2);
  return l;
}

std::vector<uint8_t> Lz29Writer::ShortRunLengths() {
  std::vector<uint8_t> l = DefaultLengths();
  // Runs of six go out as one delta and a repeat of five, which stays within the 3-bit count.
  for (int s = 0; s < kMain; ++s) l[s] = static_cast<uint8_t>((s / 6) % 2 ? 10 : 9);
  for (int s = 100; s < 104; ++s) l[s] = 0;  // literals 'd'..'g' absent
  for (int s = 0; s < kDist; ++s) l[kMain + s] = static_cast<uint8_t>((s / 5) % 2 ? 7 : 6);
  return l;
}

void Lz29Writer::Header(bool keepOld, const std::vector<uint8_t>& lengths, LengthForm form) {
  Check(lengths.size() == kAll, "404 lengths");
  bits.AlignZero();
  bits.Put(0, 1);
  bits.Put(keepOld ? 1 : 0, 1);
  if (!keepOld) oldLengths_.assign(kAll, 0);

  std::vector<uint8_t> pre(20, 5);
  // The plain form never writes the run symbols 16 to 19, so they get no code.
  if (form == LengthForm::kPlain) {
    for (int s = 0; s < 14; ++s) pre[s] = 4;
    pre[14] = 15;
    pre[15] = 5;
    for (int s = 16; s < 20; ++s) pre[s] = 0;
  }
  for (int i = 0; i < 20;) {
    // Nibble 15 is an escape: followed by 0 it means a length of 15, followed by n it means n + 2
    // zeros.
    if (pre[i] == 15) {
      bits.Put(15, 4);
      bits.Put(0, 4);
      ++i;
      continue;
    }
    int run = 0;
    while (i + run < 20 && pre[i + run] == 0) ++run;
    if (run >= 3) {
      // A run that reaches the end is written too long: the reader cuts it.
      int n = i + run == 20 ? 15 : run - 2;
      bits.Put(15, 4);
      bits.Put(static_cast<uint32_t>(n), 4);
      i += run;
      continue;
    }
    bits.Put(pre[i], 4);
    ++i;
  }
  std::vector<uint32_t> preCodes = CanonicalCodes(pre);

  for (int i = 0; i < kAll;) {
    uint8_t value = lengths[i];
    int run = 1;
    while (i + run < kAll && lengths[i + run] == value && run < 138) ++run;
    // A repeat symbol copies the length before it, so a nonzero run first sends one delta and
    // takes this branch on the next pass. Zero runs have symbols of their own and need no
    // predecessor.
    if (form == LengthForm::kRuns && run >= 3 && (value == 0 || (i > 0 && lengths[i - 1] == value))) {
      int count = run;
      // The final run claims two lengths more than remain, except where that would overflow its
      // count field: 9 and 10 would pass the short form's 10, 137 and 138 the long form's 138.
      if (i + run == kAll) count = run <= 8 || (run >= 11 && run <= 136) ? run + 2 : run;  // overshoot
      bool zero = value == 0;
      if (count <= 10) {
        PutSymbol(preCodes, pre, zero ? 18 : 16);
        bits.Put(static_cast<uint32_t>(count - 3), 3);
      } else {
        PutSymbol(preCodes, pre, zero ? 19 : 17);
        bits.Put(static_cast<uint32_t>(count - 11), 7);
      }
      i += run;
      continue;
    }
    // Deltas wrap modulo 16: going from 9 to 6 sends 13, and 9 + 13 = 22 leaves 6.
    PutSymbol(preCodes, pre, static_cast<uint32_t>((value - oldLengths_[i]) & 15));
    ++i;
  }
  oldLengths_ = lengths;
  mainLengths_.assign(lengths.begin(), lengths.begin() + kMain);
  distLengths_.assign(lengths.begin() + kMain, lengths.begin() + kMain + kDist);
  lowLengths_.assign(lengths.begin() + kMain + kDist, lengths.begin() + kMain + kDist + kLow);
  repLengths_.assign(lengths.begin() + kMain + kDist + kLow, lengths.end());
  mainCodes_ = CanonicalCodes(mainLengths_);
  distCodes_ = CanonicalCodes(distLengths_);
  lowCodes_ = CanonicalCodes(lowLengths_);
  repCodes_ = CanonicalCodes(repLengths_);
  // A new header ends a running low-bits repeat, and the value to repeat starts again at 0.
  lowRepeats_ = 0;
  lowLast_ = 0;
}

void Lz29Writer::DefaultHeader(bool keepOld) { Header(keepOld, DefaultLengths()); }

void Lz29Writer::NextFile() {
  bits = TestBitWriter();
  expected.clear();
}

void Lz29Writer::PutSymbol(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& lengths,
                           uint32_t symbol) {
  // Before the first header the lengths are empty, so a token written too early throws here.
  Check(symbol < lengths.size() && lengths[symbol] != 0, "symbol has a code");
  bits.Put(codes[symbol], lengths[symbol]);
}

// Goes byte by byte because a match may overlap its own output: distance 1 repeats the last byte.
// Distances beyond the window give zero bytes.
void Lz29Writer::Copy(uint32_t length, uint32_t distance) {
  for (uint32_t i = 0; i < length; ++i) {
    char c = distance <= window_.size() ? window_[window_.size() - distance] : '\0';
    window_.push_back(c);
    expected.push_back(c);
  }
}

void Lz29Writer::PushDistance(uint32_t distance) {
  distances_[3] = distances_[2];
  distances_[2] = distances_[1];
  distances_[1] = distances_[0];
  distances_[0] = distance;
}

void Lz29Writer::Literal(uint8_t byte) {
  PutSymbol(mainCodes_, mainLengths_, byte);
  window_.push_back(static_cast<char>(byte));
  expected.push_back(static_cast<char>(byte));
}

void Lz29Writer::Literals(const std::string& text) {
  for (unsigned char c : text) Literal(c);
}

void Lz29Writer::Match(uint32_t length, uint32_t distance, bool repeatLow) {
  Check(distance >= 1 && distance <= 0x400000, "distance");
  // Far matches have a larger minimum length. Length 10 at distance 0x2000 gives 10 - 3 - 1 = 6,
  // while length 3 there wraps around and fails the check below.
  uint32_t adjusted = length - 3 - (distance >= 0x2000) - (distance >= 0x40000);
  int code = 27;
  while (kLengthBase[code] > adjusted) --code;
  Check(adjusted - kLengthBase[code] < (1u << kLengthBits[code]), "length");
  PutSymbol(mainCodes_, mainLengths_, 271 + static_cast<uint32_t>(code));
  bits.Put(adjusted - kLengthBase[code], kLengthBits[code]);
  uint32_t d = distance - 1;
  int slot = 59;
  while (kSlots.base[slot] > d) --slot;
  PutSymbol(distCodes_, distLengths_, static_cast<uint32_t>(slot));
  uint32_t extra = d - kSlots.base[slot];
  if (slot >= 10) {
    if (kSlots.bits[slot] > 4) bits.Put(extra >> 4, kSlots.bits[slot] - 4);
    // A repeat symbol covers its own match and the next 15 that have low bits. Those write no low
    // symbol, and matches in slots below 10 don't use up the count.
    if (lowRepeats_ > 0) {
      Check((extra & 15) == lowLast_, "low bits repeat");
      --lowRepeats_;
    } else if (repeatLow) {
      Check((extra & 15) == lowLast_, "low bits repeat");
      PutSymbol(lowCodes_, lowLengths_, 16);
      lowRepeats_ = 15;
    } else {
      PutSymbol(lowCodes_, lowLengths_, extra & 15);
      lowLast_ = extra & 15;
    }
  } else {
    bits.Put(extra, kSlots.bits[slot]);
  }
  PushDistance(distance);
  lastLength_ = length;
  lastDistance_ = distance;
  Copy(length, distance);
}

// The chosen distance moves to the front: index 2 turns a, b, c, d into c, a, b, d. The length is
// not checked and must be 2 to 257, whatever the distance.
void Lz29Writer::Remembered(int index, uint32_t length) {
  uint32_t distance = distances_[index];
  for (int i = index; i > 0; --i) distances_[i] = distances_[i - 1];
  distances_[0] = distance;
  PutSymbol(mainCodes_, mainLengths_, 259 + static_cast<uint32_t>(index));
  uint32_t adjusted = length - 2;
  int code = 27;
  while (kLengthBase[code] > adjusted) --code;
  PutSymbol(repCodes_, repLengths_, static_cast<uint32_t>(code));
  bits.Put(adjusted - kLengthBase[code], kLengthBits[code]);
  lastLength_ = length;
  lastDistance_ = distance;
  Copy(length, distance);
}

// Takes distances 1 to 256. Distance 20 gives d = 19, so symbol 266 and the value 3 in 4 bits.
void Lz29Writer::Short(uint32_t distance) {
  uint32_t d = distance - 1;
  int k = 7;
  while (kShortBase[k] > d) --k;
  PutSymbol(mainCodes_, mainLengths_, 263 + static_cast<uint32_t>(k));
  bits.Put(d - kShortBase[k], kShortBits[k]);
  PushDistance(distance);
  lastLength_ = 2;
  lastDistance_ = distance;
  Copy(2, distance);
}

void Lz29Writer::RepeatLast() {
  PutSymbol(mainCodes_, mainLengths_, 258);
  // Before any match the symbol stands for no bytes. Literals in between leave the last match as
  // it was, and the remembered distances don't move.
  if (lastLength_ != 0) Copy(lastLength_, lastDistance_);
}

void Lz29Writer::EndBlock() {
  PutSymbol(mainCodes_, mainLengths_, 256);
  bits.Put(1, 1);
}

void Lz29Writer::EndFile(bool newTables) {
  PutSymbol(mainCodes_, mainLengths_, 256);
  bits.Put(0, 1);
  bits.Put(newTables ? 1 : 0, 1);
  bits.AlignZero();
}

void Lz29Writer::FilterRecord(uint8_t flags, const std::vector<uint8_t>& body) {
  PutSymbol(mainCodes_, mainLengths_, 257);
  size_t length = body.size();
  // The size code replaces the low three bits of the flags. A body of 9 bytes gets code 6 and then
  // 9 - 7 = 2 in 8 bits. The body must hold 1 to 65535 bytes, and it adds nothing to the window or
  // the expected output.
  uint8_t sizeCode = length <= 6 ? static_cast<uint8_t>(length - 1) : length <= 262 ? 6 : 7;
  bits.Put(static_cast<uint8_t>((flags & ~7) | sizeCode), 8);
  if (sizeCode == 6) bits.Put(static_cast<uint32_t>(length - 7), 8);
  if (sizeCode == 7) bits.Put(static_cast<uint32_t>(length), 16);
  for (uint8_t b : body) bits.Put(b, 8);
}

void FilterBodyWriter::Number(uint32_t value) {
  if (value < 16) {
    bits.Put(0, 2);
    bits.Put(value, 4);
  } else if (value < 256) {
    bits.Put(1, 2);
    bits.Put(value, 8);
  } else if (value < 0x10000) {
    bits.Put(2, 2);
    bits.Put(value, 16);
  } else if (value < 0xFFFFFF00u) {
    bits.Put(3, 2);
    bits.Put(value >> 16, 16);
    bits.Put(value & 0xFFFF, 16);
  } else {
    // Values below 16 never use the 8-bit form, so a zero high nibble is free to mark small
    // negative numbers: 0xFFFFFFFE takes 14 bits instead of 34.
    bits.Put(1, 2);
    bits.Put(0, 4);
    bits.Put(value & 0xFF, 8);
  }
}

std::vector<uint8_t> FilterBodyWriter::Finish() {
  bits.AlignZero();
  return bits.bytes;
}

}  // namespace lz29test
