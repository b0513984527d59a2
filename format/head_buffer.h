// Raw header bytes: HeadBuffer reads one block header (decrypting it when
// headers are encrypted) and hands out little-endian fields; HeadBuilder
// assembles one, adds the header CRC, pads and encrypts it and writes it in
// one go; WideNameCodec packs a 16-bit name against its 8-bit form.
#pragma once

#include <cstdint>

#include "base/grow_buffer.h"
#include "base/text.h"

class ArchiveCipher;
class File;

class HeadBuffer {
 public:
  explicit HeadBuffer(File* source);
  HeadBuffer(const HeadBuffer&) = delete;
  HeadBuffer& operator=(const HeadBuffer&) = delete;

  // Makes n more header bytes available from the source. Callers judge the
  // outcome by Held(); a short read leaves fewer bytes held.
  void Fill(int32_t n);
  // Appends bytes held in memory after the held bytes.
  void Append(const void* data, int32_t n);

  // Getters past the held bytes yield zeros and set Overrun(), so a reader
  // never looks beyond what it was given.
  uint8_t GetU8();
  uint16_t GetU16();
  uint32_t GetU32();
  uint64_t GetU64();
  void GetBytes(void* destination, int32_t n);
  void GetWide(WideChar* destination, int32_t n);

  // CRC-32 register (not inverted) from byte 2 up to the held bytes, or up
  // to the position; 0xFFFFFFFF with fewer than 3 bytes held.
  uint32_t HeaderCrc(bool upToPosition) const;

  void SetCipher(ArchiveCipher* cipher) { cipher_ = cipher; }
  int32_t Held() const { return held_; }
  int32_t Position() const { return position_; }
  void SetPosition(int32_t position) { position_ = position; }
  // Bytes taken from the file, encryption padding included.
  int32_t BytesRead() const { return bytes_.Count; }
  const uint8_t* Data() const { return bytes_.Items; }
  bool Overrun() const { return overrun_; }
  int32_t Remaining() const { return position_ < held_ ? held_ - position_ : 0; }

 private:
  bool Take(int32_t n);

  GrowBuffer<uint8_t> bytes_;
  File* source_;
  int32_t held_ = 0;
  int32_t position_ = 0;
  ArchiveCipher* cipher_ = nullptr;
  bool overrun_ = false;
};

class HeadBuilder {
 public:
  // With no target the builder only assembles bytes.
  explicit HeadBuilder(File* target);
  ~HeadBuilder();
  HeadBuilder(const HeadBuilder&) = delete;
  HeadBuilder& operator=(const HeadBuilder&) = delete;

  void PutU8(uint8_t value);
  void PutU16(uint16_t value);
  void PutU32(uint32_t value);
  void PutU64(uint32_t low, uint32_t high);
  void PutBytes(const void* data, int32_t n);
  void PutWide(const WideChar* units, int32_t n);
  // BlockType, Flags, HeaderSize and, when asked, the 4-byte data size.
  void PutPrefix(uint8_t type, uint16_t flags, uint16_t headerSize, bool withDataSize,
                 uint32_t dataSize);

  // Writes the header with its CRC (padded and encrypted with a cipher) in
  // one write, once. Kept out of the destructor: a failed write ends the run
  // with an exception, which a destructor must not throw.
  void Finish();

  void ComputeCrc();
  // Bytes 2 to the end into `out`; released when there are none.
  void CopyBody(GrowBuffer<uint8_t>& out) const;
  // Overwrites two bytes already put (offset counts the CRC bytes).
  void PatchU16(int32_t offset, uint16_t value);

  void SetCipher(ArchiveCipher* cipher) { cipher_ = cipher; }
  int32_t Length() const { return length_; }
  uint32_t Crc() const { return crc_; }

 private:
  void Reserve(int32_t n);

  GrowBuffer<uint8_t> bytes_;
  File* target_;
  int32_t length_ = 2;
  uint32_t crc_ = 0xFFFFFFFF;
  bool crcDone_ = false;
  ArchiveCipher* cipher_ = nullptr;
  bool written_ = false;
};

// The compact stream that follows the 8-bit name and a zero byte in a
// file header with a wide name. A fresh codec is used for every name.
class WideNameCodec {
 public:
  // Output buffer of kWideStreamBufferSize bytes; returns the stream size.
  int32_t Encode(const char* name, const WideChar* wideName, uint8_t* out);
  void PutOp(int op);
  // Rebuilds the wide name into at most maxUnits units, terminator included.
  void Decode(const char* name, const uint8_t* stream, int32_t size, WideChar* out,
              int32_t maxUnits);

 private:
  uint8_t* out_ = nullptr;
  uint32_t flags_ = 0;
  int32_t flagBits_ = 0;
  int32_t flagPos_ = 0;
  int32_t outPos_ = 0;
};
