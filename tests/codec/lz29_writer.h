// Test-only writer of hand-made method-29 streams. It keeps, beside the
// stream, the bytes a correct decoder must produce, computed from the
// tokens' meaning alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lz29test {

class TestBitWriter {
 public:
  void Put(uint32_t value, int bits);
  void AlignZero();
  size_t BitCount() const { return bitCount_; }
  std::vector<uint8_t> bytes;

 private:
  size_t bitCount_ = 0;
};

// Canonical codes for a set of lengths, as the stream defines them.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);

// How the 404 code lengths of a table header are written.
enum class LengthForm { kPlain, kRuns };

class Lz29Writer {
 public:
  Lz29Writer();

  // A table header. `lengths` are the 404 lengths; `keepOld` sets the
  // keep-old-lengths bit (the deltas then go against the previous header's
  // lengths, or zeros when the bit is 0).
  void Header(bool keepOld, const std::vector<uint8_t>& lengths, LengthForm form = LengthForm::kRuns);
  // A header with every symbol present (main 9 bits, others 6, 5, 5).
  void DefaultHeader(bool keepOld = false);
  // Lengths of 1 to 15 bits, some symbols absent.
  static std::vector<uint8_t> VariedLengths();
  static std::vector<uint8_t> DefaultLengths();
  // Short runs of equal lengths and of zeros, for the 3-bit run codes.
  static std::vector<uint8_t> ShortRunLengths();

  void Literal(uint8_t byte);
  void Literals(const std::string& text);
  // New-distance match; `repeatLow` writes the low-distance repeat symbol
  // where the distance needs low bits (the caller keeps the low bits equal
  // for the 15 that follow).
  void Match(uint32_t length, uint32_t distance, bool repeatLow = false);
  void Remembered(int index, uint32_t length);
  void Short(uint32_t distance);
  void RepeatLast();
  // Symbol 256 followed by 1: a new header must follow.
  void EndBlock();
  // Symbol 256, 0 and the tables bit; then the stream pads to a byte.
  void EndFile(bool newTables);
  // Symbol 257 with the record's flags byte and body.
  void FilterRecord(uint8_t flags, const std::vector<uint8_t>& body);

  // The next solid file: a fresh stream and expected output; the window,
  // distances and tables run on.
  void NextFile();

  TestBitWriter bits;
  std::string expected;

 private:
  void PutSymbol(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& lengths, uint32_t symbol);
  void Copy(uint32_t length, uint32_t distance);
  void PushDistance(uint32_t distance);

  std::string window_;
  std::vector<uint8_t> oldLengths_;
  std::vector<uint8_t> mainLengths_, distLengths_, lowLengths_, repLengths_;
  std::vector<uint32_t> mainCodes_, distCodes_, lowCodes_, repCodes_;
  uint32_t distances_[4] = {};
  uint32_t lastLength_ = 0;
  uint32_t lastDistance_ = 0;
  uint32_t lowRepeats_ = 0;
  uint32_t lowLast_ = 0;
};

// Bytes of a filter record body, written most significant bit first.
class FilterBodyWriter {
 public:
  void Number(uint32_t value);
  void Bits(uint32_t value, int count) { bits.Put(value, count); }
  std::vector<uint8_t> Finish();
  TestBitWriter bits;
};

}  // namespace lz29test
