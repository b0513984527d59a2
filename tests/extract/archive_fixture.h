// Header-only builder of small archives for the extraction and listing tests.
// Self-contained (its own CRC) so that end-to-end tests, which link only the
// driver, can write fixture archives as bytes.
#pragma once

#include <cstdint>
#include <string>

namespace fixture {

inline uint32_t Crc32(uint32_t crc, const std::string& bytes) {
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// Inverted CRC-32 of the data, as file headers store it.
inline uint32_t DataCrc(const std::string& data) { return ~Crc32(0xFFFFFFFFu, data); }

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Builds a header from its bytes after the CRC field: fills HeaderSize at
// offset 5 and the header CRC in front.
inline std::string SealHeader(std::string body) {
  uint32_t size = uint32_t(body.size() + 2);
  body[3] = char(size & 0xFF);
  body[4] = char(size >> 8);
  uint32_t crc = ~Crc32(0xFFFFFFFFu, body) & 0xFFFF;
  std::string head;
  Put16(head, crc);
  return head + body;
}

constexpr uint16_t kSolidArchive = 0x0008;
constexpr uint16_t kVolumeArchive = 0x0001;
constexpr uint16_t kFirstVolume = 0x0100;
constexpr uint16_t kNumberedVolumes = 0x0010;
constexpr uint16_t kNextVolume = 0x0001;  // end block
constexpr uint16_t kContinuedFromPrev = 0x0001;
constexpr uint16_t kContinuesInNext = 0x0002;
constexpr uint16_t kEncrypted = 0x0004;
constexpr uint16_t kSolidEntry = 0x0010;
constexpr uint16_t kVersioned = 0x0800;
constexpr uint16_t kDirectoryDict = 0x00E0;
constexpr uint16_t kHasDataSize = 0x8000;

// 2020-06-15 12:30:00 as a DOS date and time.
constexpr uint32_t kDosTime = (uint32_t(2020 - 1980) << 25) | (6u << 21) | (15u << 16) |
                              (12u << 11) | (30u << 5);

struct Entry {
  std::string name;
  std::string data;                 // packed bytes as stored
  int64_t unpackedSize = -1;        // -1: the data's size
  uint16_t flags = 0;               // entry flags (HasDataSize is added)
  uint8_t host = 1;                 // OS/2
  uint32_t attributes = 0x20;
  uint32_t modTime = kDosTime;
  uint8_t version = 20;
  char method = '0';
  bool crcFromData = true;          // false: use `crc`
  uint32_t crc = 0;
  bool breakHeaderCrc = false;
  std::string wideStream;     // non-empty: WideName, stored after the name and a zero byte
  uint32_t packedHigh = 0;    // either non-zero: LargeSizes
  uint32_t unpackedHigh = 0;
  std::string extTime;        // non-empty: ExtTime, the field's bytes
};

class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(uint16_t archiveFlags = 0) {
    bytes_ = std::string("Kez!\x1a\x07\x00", 7);
    std::string main;
    main.push_back(char(0x73));
    Put16(main, archiveFlags);
    Put16(main, 0);  // HeaderSize, filled by SealHeader
    Put16(main, 0);  // AuthPosHigh
    Put32(main, 0);  // AuthPos
    bytes_ += SealHeader(main);
  }

  ArchiveBuilder& Add(const Entry& e) {
    std::string body;
    uint16_t flags = uint16_t(e.flags | kHasDataSize);
    bool large = e.packedHigh != 0 || e.unpackedHigh != 0;
    if (large) flags |= 0x0100;
    if (!e.wideStream.empty()) flags |= 0x0200;
    if (!e.extTime.empty()) flags |= 0x1000;
    std::string nameField = e.name;
    if (!e.wideStream.empty()) nameField += std::string(1, '\0') + e.wideStream;
    body.push_back(char(0x74));
    Put16(body, flags);
    Put16(body, 0);
    Put32(body, uint32_t(e.data.size()));
    int64_t unpacked = e.unpackedSize < 0 ? int64_t(e.data.size()) : e.unpackedSize;
    Put32(body, uint32_t(unpacked));
    body.push_back(char(e.host));
    Put32(body, e.crcFromData ? DataCrc(e.data) : e.crc);
    Put32(body, e.modTime);
    body.push_back(char(e.version));
    body.push_back(e.method);
    Put16(body, uint32_t(nameField.size()));
    Put32(body, e.attributes);
    if (large) {
      Put32(body, e.packedHigh);
      Put32(body, e.unpackedHigh);
    }
    body += nameField + e.extTime;
    std::string head = SealHeader(body);
    if (e.breakHeaderCrc) head[0] = char(head[0] ^ 0x55);
    bytes_ += head + e.data;
    return *this;
  }

  ArchiveBuilder& File(const std::string& name, const std::string& data) {
    Entry e;
    e.name = name;
    e.data = data;
    return Add(e);
  }

  ArchiveBuilder& Dir(const std::string& name) {
    Entry e;
    e.name = name;
    e.flags = kDirectoryDict;
    e.attributes = 0x10;
    e.crcFromData = false;
    return Add(e);
  }

  // A data header with the name and inline bytes, without data.
  ArchiveBuilder& DataHeader(const std::string& name, const std::string& inlineBytes = "",
                             uint16_t flags = 0xC000) {
    std::string body;
    body.push_back(char(0x7A));
    Put16(body, flags);
    Put16(body, 0);
    Put32(body, 0);  // packed size
    Put32(body, 0);  // unpacked size
    body.push_back(0);
    Put32(body, 0);  // CRC
    Put32(body, 0);  // time
    body.push_back(29);
    body.push_back('0');
    Put16(body, uint32_t(name.size()));
    Put32(body, 0);
    body += name + inlineBytes;
    bytes_ += SealHeader(body);
    return *this;
  }

  // Raw bytes, for damage.
  ArchiveBuilder& Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }

  ArchiveBuilder& End(uint16_t endFlags = 0) {
    std::string body;
    body.push_back(char(0x7B));
    Put16(body, uint32_t(0x4000 | endFlags));
    Put16(body, 0);
    bytes_ += SealHeader(body);
    return *this;
  }

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Two numbered volumes: big.bin split across them, then tail.txt in the second.
struct VolumeSet {
  std::string first;
  std::string second;
  std::string whole;
};

inline VolumeSet TwoVolumes() {
  VolumeSet set;
  std::string part1, part2;
  for (int i = 0; i < 3000; ++i) part1.push_back(char(i * 31 + 7));
  for (int i = 0; i < 1200; ++i) part2.push_back(char(i * 17 + 3));
  set.whole = part1 + part2;
  Entry head;
  head.name = "big.bin";
  head.data = part1;
  head.unpackedSize = int64_t(set.whole.size());
  head.flags = fixture::kContinuesInNext;  // its CRC is that of the part's bytes
  set.first = ArchiveBuilder(fixture::kVolumeArchive | fixture::kFirstVolume | fixture::kNumberedVolumes)
                  .Add(head)
                  .End(fixture::kNextVolume)
                  .Bytes();
  Entry tail = head;
  tail.data = part2;
  tail.flags = fixture::kContinuedFromPrev;
  tail.crcFromData = false;
  tail.crc = fixture::DataCrc(set.whole);
  set.second = ArchiveBuilder(fixture::kVolumeArchive | fixture::kNumberedVolumes)
                   .Add(tail)
                   .File("tail.txt", "after the split")
                   .End()
                   .Bytes();
  return set;
}

// The old format: a 4-byte marker, no header CRCs, 16-bit data checksums.
inline uint16_t OldChecksum(const std::string& data) {
  uint32_t sum = 0;
  for (unsigned char b : data) {
    sum = (sum + b) & 0xFFFF;
    sum = ((sum << 1) | (sum >> 15)) & 0xFFFF;
  }
  return uint16_t(sum);
}

class OldArchiveBuilder {
 public:
  OldArchiveBuilder() {
    bytes_ = "KU~^";
    Put16(bytes_, 7);
    bytes_.push_back(0);
  }
  // Version byte 2 reads as unpack version 13.
  OldArchiveBuilder& File(const std::string& name, const std::string& data, int checksumDelta = 0) {
    return Add(name, data, checksumDelta, 0x20);
  }
  // This format marks a directory by its attribute alone.
  OldArchiveBuilder& Dir(const std::string& name) { return Add(name, "", 0, 0x10); }
  const std::string& Bytes() const { return bytes_; }

 private:
  OldArchiveBuilder& Add(const std::string& name, const std::string& data, int checksumDelta,
                         uint8_t attributes) {
    std::string head;
    Put32(head, uint32_t(data.size()));
    Put32(head, uint32_t(data.size()));
    Put16(head, uint32_t(OldChecksum(data) + checksumDelta) & 0xFFFF);
    Put16(head, uint32_t(21 + name.size()));
    Put32(head, kDosTime);
    head.push_back(char(attributes));
    head.push_back(0);
    head.push_back(2);
    head.push_back(char(name.size()));
    head.push_back(0);  // stored
    bytes_ += head + name + data;
    return *this;
  }

  std::string bytes_;
};

}  // namespace fixture
