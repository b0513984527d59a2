// On-disk layout of a KEZ archive: marker, block kinds, flag sets, host
// systems and the records that the block reader fills and the writer emits.
// All multi-byte numbers are little-endian on disk.
#pragma once

#include <cstdint>

#include "base/date_time.h"
#include "base/grow_buffer.h"
#include "base/path.h"
#include "base/text.h"
#include "crypto/archive_cipher.h"

// The 7-byte marker of the current format and the 4-byte one of the old.
inline constexpr uint8_t kArchiveMarker[7] = {'K', 'e', 'z', '!', 0x1A, 0x07, 0x00};
inline constexpr uint8_t kOldArchiveMarker[4] = {'K', 'U', '~', '^'};
inline constexpr int kMarkerSize = 7;
inline constexpr int kOldMarkerSize = 4;
// A self-extracting module may stand in front; the marker is searched for in
// this many bytes after the first 7 (the buffer is a little larger).
inline constexpr int kMarkerSearchLimit = 262128;
inline constexpr int kMarkerSearchBuffer = 262144;

inline constexpr int kPrefixSize = 7;
inline constexpr int kMainHeadSize = 13;
// Marker plus main header: blocks from MarkerOffset + 20 on may be encrypted.
inline constexpr int kFirstBlockOffset = kMarkerSize + kMainHeadSize;
inline constexpr int kEntryFixedSize = 32;
inline constexpr int kEntryFixedSizeLarge = 40;
inline constexpr int kEndHeadSize = 7;
inline constexpr int kVolumeEndHeadSize = 18;
inline constexpr int kOldCommentFixedSize = 13;
inline constexpr int kOldAuthFixedSize = 14;
inline constexpr int kOldEntryFixedSize = 21;
inline constexpr int kOldMainHeadSize = 7;
inline constexpr int kEncryptionBlock = 16;

// Names: at most 1023 characters plus the terminator; the name field of a
// header is read up to 4,095 bytes.
inline constexpr int kMaxNameFieldRead = 4095;
// Output size every wide-name encoder caller provides.
inline constexpr int kWideStreamBufferSize = 4096;

// Size of the 20 inline bytes of an "RR" data header.
inline constexpr int kRecoveryInlineSize = 20;

enum class BlockType : uint8_t {
  Marker = 0x72,  // writer's selector for the marker; never read as a kind
  Archive = 0x73,
  File = 0x74,
  OldComment = 0x75,
  OldAuth = 0x76,
  OldSubheader = 0x77,
  OldRecovery = 0x78,
  AuthSign = 0x79,
  DataHeader = 0x7A,
  End = 0x7B,
};

// Flags valid in every block.
struct BlockFlag {
  enum : uint16_t {
    DropOnChange = 0x4000,
    HasDataSize = 0x8000,
  };
};

// Main header flags.
struct ArchiveFlag {
  enum : uint16_t {
    Volume = 0x0001,
    OldComment = 0x0002,
    Locked = 0x0004,
    Solid = 0x0008,
    NumberedVolumes = 0x0010,
    OldAuth = 0x0020,
    HasRecovery = 0x0040,
    EncryptedHeads = 0x0080,
    FirstVolume = 0x0100,
  };
};

// File header and data header flags.
struct EntryFlag {
  enum : uint16_t {
    ContinuedFromPrev = 0x0001,
    ContinuesInNext = 0x0002,
    Encrypted = 0x0004,
    OldComment = 0x0008,
    Solid = 0x0010,     // file headers
    Attached = 0x0010,  // data headers
    DictMask = 0x00E0,
    LargeSizes = 0x0100,
    WideName = 0x0200,
    Salt = 0x0400,
    Versioned = 0x0800,
    ExtTime = 0x1000,
  };
};
inline constexpr int kDictShift = 5;
inline constexpr int kDirectoryDictCode = 7;

// End block flags.
struct EndFlag {
  enum : uint16_t {
    NextVolume = 0x0001,
    VolumeCrc = 0x0002,
    ReservedTail = 0x0004,
  };
};

struct HostSystem {
  enum : uint8_t {
    Dos = 0,
    Os2 = 1,
    Win32 = 2,
    Unix = 3,
    MacOs = 4,
    BeOs = 5,
    WinCe = 6,
  };
};
inline constexpr int kHostSystemCount = 7;
// "DOS", "OS/2", ... for the listing; "unknown" for other values.
const char* HostSystemName(unsigned host);

// Kinds of the old subheader (block kind 0x77).
struct SubheaderKind {
  enum : uint16_t {
    Os2Ea = 0x100,
    UnixOwner = 0x101,
    MacInfo = 0x102,
    BeOsEa = 0x103,
    NtfsAcl = 0x104,
    NtfsStream = 0x105,
  };
};

// DOS attribute bits (hosts 0 to 2).
struct DosAttr {
  enum : uint32_t {
    ReadOnly = 0x01,
    Hidden = 0x02,
    System = 0x04,
    VolumeLabel = 0x08,
    Directory = 0x10,
    ArchiveBit = 0x20,
  };
};

// Names of the data headers this program knows.
inline constexpr char kCommentHeadName[] = "CMT";
inline constexpr char kRecoveryHeadName[] = "RR";
inline constexpr char kAuthHeadName[] = "AV";
inline constexpr char kEaHeadName[] = "EA2";
inline constexpr char kStreamHeadName[] = "STM";
// "CMT" Attributes: bit 0 = 16-bit text, bit 31 = a file comment.
inline constexpr uint32_t kCommentWideText = 0x00000001;
inline constexpr uint32_t kFileCommentAttr = 0x80000000;

// The common 7-byte prefix; DataSize is present with BlockFlag::HasDataSize.
struct BlockPrefix {
  uint16_t HeaderCrc = 0;
  BlockType Type = BlockType::Marker;
  uint16_t Flags = 0;
  uint16_t HeaderSize = 0;
  uint32_t DataSize = 0;
};

struct ArchiveHead : BlockPrefix {
  uint16_t AuthPosHigh = 0;
  uint32_t AuthPos = 0;
  // Where the authenticity block stands; 0 when the archive carries none.
  int64_t AuthOffset() const { return int64_t(AuthPosHigh) << 32 | AuthPos; }
};

// Fields of a file header (0x74) or data header (0x7A); see EntryHead.
struct EntryFields : BlockPrefix {
  uint32_t PackedSize = 0;  // low 32 bits
  uint32_t UnpackedSize = 0;
  uint8_t Host = 0;
  uint32_t DataCrc = 0;  // stored inverted
  uint32_t ModTime = 0;  // DOS time
  uint8_t NeededVersion = 0;
  uint8_t Method = 0;
  uint16_t NameLength = 0;
  uint32_t Attributes = 0;
  uint32_t PackedSizeHigh = 0;
  uint32_t UnpackedSizeHigh = 0;
  char Name[kNameBufferSize] = {};
  WideChar WideName[kNameBufferSize] = {};
  uint8_t Salt[kSaltSize] = {};
  DateTime ModifiedTime;
  DateTime CreatedTime;
  DateTime AccessedTime;
  DateTime ArchivedTime;
  int64_t FullPackedSize = 0;
  int64_t FullUnpackedSize = 0;

  // Sets the 64-bit sizes and their 32-bit halves together.
  void SetPackedSize(int64_t size) {
    FullPackedSize = size;
    PackedSize = static_cast<uint32_t>(static_cast<uint64_t>(size));
    PackedSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  }
  void SetUnpackedSize(int64_t size) {
    FullUnpackedSize = size;
    UnpackedSize = static_cast<uint32_t>(static_cast<uint64_t>(size));
    UnpackedSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  }
  int DictCode() const { return (Flags & EntryFlag::DictMask) >> kDictShift; }
};

// File header and data header record, copied whole between archives and
// into the pending-file queue; a copy carries its own inline bytes.
struct EntryHead : EntryFields {
  GrowBuffer<uint8_t> InlineBytes;  // data headers only

  EntryHead() = default;
  EntryHead(const EntryHead& other) : EntryFields(other) { InlineBytes.Assign(other.InlineBytes); }
  EntryHead& operator=(const EntryHead& other) {
    if (this != &other) {
      EntryFields::operator=(other);
      InlineBytes.Assign(other.InlineBytes);
    }
    return *this;
  }
};

struct EndHead : BlockPrefix {
  uint32_t VolumeCrc = 0;
};

struct OldCommentHead : BlockPrefix {
  uint16_t UnpackedSize = 0;
  uint8_t NeededVersion = 0;
  uint8_t Method = 0;
  uint16_t CommentCrc = 0;
};

struct OldAuthHead : BlockPrefix {
  uint8_t NeededVersion = 0;
  uint8_t Method = 0;
  uint8_t AuthVersion = 0;
  uint32_t AuthCrc = 0;
};

// Common part of an old subheader; DataSize lives in the prefix.
struct OldSubheaderHead : BlockPrefix {
  uint16_t Kind = 0;
  uint8_t Level = 0;
};

// Extended attributes (OS/2, BeOS) and NTFS security.
struct OldEaHead {
  uint32_t UnpackedSize = 0;
  uint8_t NeededVersion = 0;
  uint8_t Method = 0;
  uint32_t DataCrc = 0;
};

struct UnixOwnerHead {
  char OwnerName[kNameBufferSize] = {};
  char GroupName[kNameBufferSize] = {};
};

struct MacInfoHead {
  uint32_t FileType = 0;
  uint32_t Creator = 0;
};

struct StreamHead {
  uint32_t UnpackedSize = 0;
  uint8_t NeededVersion = 0;
  uint8_t Method = 0;
  uint32_t DataCrc = 0;
  char StreamName[kNameBufferSize] = {};
};

struct OldRecoveryHead : BlockPrefix {
  uint8_t Version = 0;
  uint16_t ParitySectors = 0;
  uint32_t SectorCount = 0;
  uint8_t Tag[8] = {};
};

struct AuthSignHead : BlockPrefix {
  uint32_t CreatedTime = 0;
  uint16_t ArchiveNameLength = 0;
  uint16_t UserNameLength = 0;
};

// Main header of the old format; its first 4 bytes are the old marker.
struct OldFormatHead {
  uint8_t Mark[kOldMarkerSize] = {};
  uint16_t HeaderSize = 0;
  uint8_t Flags = 0;
};
// In the old format the flag 0x10 marks a packed comment.
inline constexpr uint8_t kOldFlagPackedComment = 0x10;
inline constexpr uint8_t kOldFlagMask = 0x3F;
