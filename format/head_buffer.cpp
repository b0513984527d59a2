/*
 * Reads archive headers from bytes into fields, builds them from fields into bytes, and packs a
 * wide name against its narrow form. HeadBuffer collects bytes through Fill or Append, and its Get
 * calls consume them little-endian; running past the end yields zeros and sets a flag. HeadBuilder
 * appends fields behind two bytes kept for the CRC, and Finish seals and writes them. With a
 * cipher set, both sides work in whole cipher blocks. WideNameCodec needs the same narrow name for
 * decoding as for encoding.
 */
#include "format/head_buffer.h"

#include <cstring>

#include "base/file.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"

namespace {
constexpr int32_t kCipherBlock = 16;
// Encode is not told the size of its output, so the caller's buffer must hold this many bytes.
constexpr int32_t kWideStreamOutput = 4096;
// Longest run the stream can say: (r & 0x7F) + 2.
constexpr int32_t kMaxRun = 129;
}  // namespace

// ---------------------------------------------------------------- HeadBuffer

HeadBuffer::HeadBuffer(File* source) : source_(source) {}

// bytes_.Count covers all decrypted bytes, held_ only those asked for so far. With a cipher,
// Fill(7) reads 16 bytes and holds 7; a following Fill(25) uses the 9 spare ones and reads just 16
// more.
void HeadBuffer::Fill(int32_t n) {
  if (n <= 0 || source_ == nullptr) return;
  if (cipher_ == nullptr) {
    int32_t start = bytes_.Count;
    bytes_.Grow(n);
    int32_t got = source_->Read(bytes_.Items + start, n);
    if (got < 0) got = 0;
    bytes_.SetSize(start + got);
    // A short read is not reported here; it shows later as an overrun when the missing bytes are
    // fetched.
    held_ += got;
    return;
  }
  // Encrypted headers come in whole cipher blocks; bytes decrypted earlier
  // but not yet counted as held are used first.
  int32_t spare = bytes_.Count - held_;
  int32_t need = n - spare;
  if (need <= 0) {
    held_ += n;
    return;
  }
  need = (need + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  int32_t start = bytes_.Count;
  bytes_.Grow(need);
  int32_t got = source_->Read(bytes_.Items + start, need);
  if (got < 0) got = 0;
  // Only whole blocks decrypt; a torn last block counts as missing.
  int32_t whole = got / kCipherBlock * kCipherBlock;
  // Only the new blocks are decrypted, since the bytes before them are already plain.
  if (whole > 0) cipher_->DecryptBuffer(bytes_.Items + start, whole);
  bytes_.SetSize(start + whole);
  if (whole > 0) {
    // After a short read fewer bytes may exist than were asked for, and held_ must not pass them.
    int32_t available = bytes_.Count - held_;
    held_ += n < available ? n : available;
  }
}

void HeadBuffer::Append(const void* data, int32_t n) {
  if (n <= 0) return;
  // Bytes beyond the held ones (decryption padding) are dropped first.
  bytes_.SetSize(held_);
  bytes_.Grow(n);
  std::memcpy(bytes_.Items + held_, data, size_t(n));
  held_ += n;
}

// Checks without moving the position. Subtracting from held_ avoids an overflow for a large n, and
// a position already past the end gives a negative remainder, which fails as well.
bool HeadBuffer::Take(int32_t n) {
  if (position_ < 0 || n > held_ - position_) {
    overrun_ = true;
    return false;
  }
  return true;
}

uint8_t HeadBuffer::GetU8() {
  if (!Take(1)) {
    // The position advances even without data, so it still tells how long the header claims to be.
    position_ += 1;
    return 0;
  }
  return bytes_.Items[position_++];
}

uint16_t HeadBuffer::GetU16() {
  // Two statements fix the order of the reads; inside one expression it would be unspecified.
  uint16_t low = GetU8();
  uint16_t high = GetU8();
  return uint16_t(low | (high << 8));
}

uint32_t HeadBuffer::GetU32() {
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) value |= uint32_t(GetU8()) << (8 * i);
  return value;
}

uint64_t HeadBuffer::GetU64() {
  uint64_t low = GetU32();
  uint64_t high = GetU32();
  return low | (high << 32);
}

void HeadBuffer::GetBytes(void* destination, int32_t n) {
  if (n <= 0) return;
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (Take(n)) {
    std::memcpy(out, bytes_.Items + position_, size_t(n));
    position_ += n;
    return;
  }
  // With 5 bytes left and 8 wanted, this copies the 5, writes three zeros and moves the position
  // by 8.
  for (int32_t i = 0; i < n; i++) out[i] = GetU8();
}

void HeadBuffer::GetWide(WideChar* destination, int32_t n) {
  for (int32_t i = 0; i < n; i++) destination[i] = WideChar(GetU16());
}

// Skips the two leading bytes, where the CRC itself is stored. The result is not complemented,
// whereas HeadBuilder::Finish stores the low 16 bits of the complement, so a comparison must allow
// for that.
uint32_t HeadBuffer::HeaderCrc(bool upToPosition) const {
  if (held_ < 3) return 0xFFFFFFFF;
  int32_t end = held_;
  if (upToPosition && position_ < held_) end = position_;
  if (end <= 2) return 0xFFFFFFFF;
  return Crc32Update(0xFFFFFFFF, bytes_.Items + 2, size_t(end - 2));
}

// --------------------------------------------------------------- HeadBuilder

HeadBuilder::HeadBuilder(File* target) : target_(target) {
  // Count serves as capacity here; length_ tells how much is in use.
  bytes_.SetSize(64);
  bytes_.Items[0] = 0;
  bytes_.Items[1] = 0;
}

// Destruction writes nothing: a header reaches the target only through Finish.
HeadBuilder::~HeadBuilder() = default;

// The CRC is taken over the plain, unpadded bytes and stored before encryption, so the CRC field
// is encrypted too. A second call does nothing.
void HeadBuilder::Finish() {
  if (written_ || length_ <= 2 || target_ == nullptr) return;
  written_ = true;
  ComputeCrc();
  uint16_t crc = uint16_t(~crc_ & 0xFFFF);
  bytes_.Items[0] = uint8_t(crc);
  bytes_.Items[1] = uint8_t(crc >> 8);
  if (cipher_ != nullptr) {
    int32_t padded = (length_ + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
    Reserve(padded - length_);
    std::memset(bytes_.Items + length_, 0, size_t(padded - length_));
    length_ = padded;
    cipher_->EncryptBuffer(bytes_.Items, length_);
  }
  target_->Write(bytes_.Items, length_);
}

void HeadBuilder::Reserve(int32_t n) {
  if (n <= 0) return;
  // The extra 64 bytes spare the byte-wise Put calls a resize each time.
  if (length_ + n > bytes_.Count) bytes_.SetSize(length_ + n + 64);
}

void HeadBuilder::PutU8(uint8_t value) {
  Reserve(1);
  bytes_.Items[length_++] = value;
}

void HeadBuilder::PutU16(uint16_t value) {
  PutU8(uint8_t(value));
  PutU8(uint8_t(value >> 8));
}

void HeadBuilder::PutU32(uint32_t value) {
  for (int i = 0; i < 4; i++) PutU8(uint8_t(value >> (8 * i)));
}

void HeadBuilder::PutU64(uint32_t low, uint32_t high) {
  PutU32(low);
  PutU32(high);
}

void HeadBuilder::PutBytes(const void* data, int32_t n) {
  if (n <= 0) return;
  Reserve(n);
  std::memcpy(bytes_.Items + length_, data, size_t(n));
  length_ += n;
}

void HeadBuilder::PutWide(const WideChar* units, int32_t n) {
  for (int32_t i = 0; i < n; i++) PutU16(uint16_t(units[i]));
}

// Directly behind the CRC bytes, this puts the type at offset 2, flags at 3, header size at 5 and
// data size at 7, the offsets PatchU16 counts by.
void HeadBuilder::PutPrefix(uint8_t type, uint16_t flags, uint16_t headerSize, bool withDataSize,
                            uint32_t dataSize) {
  PutU8(type);
  PutU16(flags);
  PutU16(headerSize);
  if (withDataSize) PutU32(dataSize);
}

// The value is computed once and kept, so fields must be final before the first call; later Put or
// PatchU16 calls do not change it.
void HeadBuilder::ComputeCrc() {
  if (crcDone_) return;
  crcDone_ = true;
  crc_ = length_ > 2 ? Crc32Update(0xFFFFFFFF, bytes_.Items + 2, size_t(length_ - 2)) : 0xFFFFFFFF;
}

// With a cipher, call this before Finish, which pads and encrypts the same buffer in place.
void HeadBuilder::CopyBody(GrowBuffer<uint8_t>& out) const {
  if (length_ - 2 <= 0) {
    out.Release();
    return;
  }
  out.SetSize(length_ - 2);
  std::memcpy(out.Items, bytes_.Items + 2, size_t(length_ - 2));
}

void HeadBuilder::PatchU16(int32_t offset, uint16_t value) {
  if (offset < 0 || offset + 2 > length_) return;
  bytes_.Items[offset] = uint8_t(value);
  bytes_.Items[offset + 1] = uint8_t(value >> 8);
}

// ------------------------------------------------------------- WideNameCodec

void WideNameCodec::PutOp(int op) {
  // A flag byte holds four 2-bit operations, the first in the top bits. Its place is reserved
  // ahead of the data it describes, so PutOp must come before the data bytes of its step.
  if (flagBits_ == 8) {
    out_[flagPos_] = uint8_t(flags_);
    flagPos_ = outPos_++;
    flagBits_ = 0;
    flags_ = 0;
  }
  flagBits_ += 2;
  flags_ = ((flags_ << 2) | uint32_t(op & 3)) & 0xFF;
}

int32_t WideNameCodec::Encode(const char* name, const WideChar* wideName, uint8_t* out) {
  out_ = out;
  flags_ = 0;
  flagBits_ = 0;
  int32_t length = int32_t(std::strlen(name));
  // The stream has one shared high byte, taken from the first unit above 0xFF: 0x0416 gives 4, and
  // further 0x04xx units then cost one data byte each.
  uint32_t high = 1;
  for (const WideChar* p = wideName; *p != 0; p++)
    if (*p > 0xFF) {
      high = uint32_t(*p) >> 8;
      break;
    }
  out_[0] = uint8_t(high);
  flagPos_ = 1;
  outPos_ = 2;
  // Worst case per step: a new flag byte and three data bytes.
  const int32_t limit = kWideStreamOutput - 4;
  int32_t p = 0;
  while (wideName[p] != 0 && outPos_ < limit) {
    if (p < length) {
      // A plain run widens its bytes with their sign: only 0x00-0x7F may
      // start or continue one.
      int32_t k = 0;
      while (k < kMaxRun && p + k < length && wideName[p + k] != 0 &&
             uint8_t(name[p + k]) < 0x80 && wideName[p + k] == WideChar(uint8_t(name[p + k])))
        k++;
      if (k >= 2) {
        PutOp(3);
        out_[outPos_++] = uint8_t(k - 2);
        p += k;
        continue;
      }
      // The run continues while wide low byte and narrow byte differ by the same amount modulo
      // 256. Narrow C0 C1 with wide 0410 0411 gives c = 0x50 and a run of 2, making the whole
      // stream 04 C0 80 50.
      uint8_t c = uint8_t((wideName[p] & 0xFF) - uint8_t(name[p]));
      int32_t m = 0;
      while (m < kMaxRun && p + m < length && wideName[p + m] != 0 &&
             (uint32_t(wideName[p + m]) >> 8) == high &&
             (wideName[p + m] & 0xFF) == uint8_t(uint8_t(name[p + m]) + c))
        m++;
      if (m >= 2) {
        PutOp(3);
        out_[outPos_++] = uint8_t((m - 2) | 0x80);
        out_[outPos_++] = c;
        p += m;
        continue;
      }
    }
    uint32_t unitHigh = uint32_t(wideName[p]) >> 8;
    if (unitHigh == 0) {
      PutOp(0);
      out_[outPos_++] = uint8_t(wideName[p]);
    } else if (unitHigh == high) {
      PutOp(1);
      out_[outPos_++] = uint8_t(wideName[p]);
    } else {
      PutOp(2);
      out_[outPos_++] = uint8_t(wideName[p]);
      out_[outPos_++] = uint8_t(unitHigh);
    }
    p++;
  }
  // Moves the operations of a partly filled flag byte to the top, where Decode looks first; a
  // single 3 becomes 0xC0.
  out_[flagPos_] = uint8_t(flags_ << (8 - flagBits_));
  return outPos_;
}

void WideNameCodec::Decode(const char* name, const uint8_t* stream, int32_t size, WideChar* out,
                           int32_t maxUnits) {
  if (maxUnits <= 0) return;
  int32_t length = int32_t(std::strlen(name));
  // A damaged stream may claim a run longer than the narrow name; positions past its end count as
  // 0.
  auto nameByte = [&](int32_t i) -> uint8_t { return i < length ? uint8_t(name[i]) : 0; };
  int32_t in = 1;
  int32_t pos = 0;
  int32_t bitsLeft = 0;
  uint32_t flags = 0;
  uint32_t high = size > 0 ? stream[0] : 0;
  while (in < size && pos < maxUnits) {
    if (bitsLeft == 0) {
      flags = stream[in++];
      bitsLeft = 8;
    }
    int op = int(flags >> 6) & 3;
    switch (op) {
      case 0:
        // This leaves only the switch; the loop condition then ends decoding.
        if (in >= size) break;
        out[pos++] = WideChar(stream[in++]);
        break;
      case 1:
        if (in >= size) break;
        out[pos++] = WideChar((high << 8) | stream[in++]);
        break;
      case 2:
        // A lone last byte cannot form a unit, so the input is marked as used up.
        if (in + 1 >= size) {
          in = size;
          break;
        }
        out[pos++] = WideChar(stream[in] | (uint32_t(stream[in + 1]) << 8));
        in += 2;
        break;
      case 3: {
        if (in >= size) break;
        uint8_t r = stream[in++];
        int32_t run = (r & 0x7F) + 2;
        if (r & 0x80) {
          if (in >= size) break;
          uint8_t c = stream[in++];
          for (; run > 0 && pos < maxUnits; run--, pos++)
            out[pos] = WideChar((high << 8) | uint8_t(nameByte(pos) + c));
        } else {
          // Sign extension turns 0xC0 into 0xFFC0, which is why Encode keeps plain runs below
          // 0x80.
          for (; run > 0 && pos < maxUnits; run--, pos++)
            out[pos] = WideChar(uint16_t(int16_t(int8_t(nameByte(pos)))));
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    bitsLeft -= 2;
  }
  // The output is terminated in either case; when it is full, the last unit gives way to the
  // terminator.
  if (pos < maxUnits)
    out[pos] = 0;
  else
    out[maxUnits - 1] = 0;
}
