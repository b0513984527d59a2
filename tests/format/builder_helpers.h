// Byte-by-byte builder of archive fixtures: each block is spelled out
// field by field so a test shows exactly the bytes that matter. Shared by
// the format, extraction and listing tests.
#pragma once

#include <cstdint>
#include <string>

namespace fixture {

std::string Le16(uint32_t value);
std::string Le32(uint32_t value);

// Low 16 bits of the inverted CRC-32 over the bytes from offset 2 on.
uint16_t HeaderCrcOf(const std::string& header, size_t coveredLength = std::string::npos);

// A block header: CRC, type, flags, HeaderSize (the real size unless
// given), body. badCrc flips the stored CRC.
std::string Block(uint8_t type, uint16_t flags, const std::string& body, bool badCrc = false,
                  int headerSize = -1);

std::string Marker();
std::string OldMarker();
// The 13-byte main header (AuthPosHigh, AuthPos zero), optionally with bytes
// after it that HeaderSize covers but the CRC does not (an old comment).
std::string MainHead(uint16_t flags = 0, const std::string& oldComment = "", bool badCrc = false);

// A file header (0x74) or data header (0x7A) and its data.
struct Entry {
  uint8_t type = 0x74;
  uint16_t flags = 0x8000;  // HasDataSize
  uint32_t packedHigh = 0;
  uint32_t unpackedSize = 0;
  uint32_t unpackedHigh = 0;
  uint8_t host = 0;
  uint32_t dataCrc = 0;
  uint32_t modTime = 0x3D6B7C21;  // 2010-11-11 15:33:02 in DOS form
  uint8_t version = 29;
  uint8_t method = '0';
  uint32_t attributes = 0x20;
  std::string nameField;    // the whole name field (8-bit name, 0, stream)
  std::string inlineBytes;  // data headers
  std::string salt;         // 8 bytes with EntryFlag::Salt
  std::string extTime;      // the extended-time field
  std::string data;         // packed bytes after the header
  int64_t packedSize = -1;  // PackedSize low half; -1 = data.size()
  int headerSize = -1;      // HeaderSize as stored; -1 = actual size
  uint16_t nameLength = 0xFFFF;  // NameLength as stored; 0xFFFF = actual
  bool badCrc = false;
};
std::string EntryBlock(const Entry& entry);
// A stored file: name, contents, CRC of the contents.
std::string StoredFile(const std::string& name, const std::string& contents, uint16_t extraFlags = 0);

// End block; with volumeCrc flags VolumeCrc and ReservedTail and 18 bytes.
std::string EndBlock(uint16_t flags = 0x4000, uint32_t volumeCrc = 0, int extraZeros = 0);

// Marker, main header and end block: the smallest archive.
std::string SmallestArchive();

// Old format: the 7-byte main header and a 21-byte file header with name.
std::string OldMainHead(uint8_t flags = 0, uint16_t headerSize = 7);
struct OldEntry {
  uint32_t unpackedSize = 0;
  uint16_t checksum = 0;
  int headerSize = -1;  // -1 = 21 + name
  uint32_t modTime = 0x3D6B7C21;
  uint8_t attributes = 0x20;
  uint8_t flags = 0;
  uint8_t version = 2;
  uint8_t method = 0;
  std::string name;
  std::string data;
};
std::string OldEntryBlock(const OldEntry& entry);

// CRC-32 (final, inverted) of bytes.
uint32_t Crc32Of(const std::string& bytes);

// A fresh directory for one test, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string root_;
};

}  // namespace fixture
