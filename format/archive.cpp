// Archive: opening, marker search, the block reader and the old format.
#include "format/archive.h"

#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/volume_name.h"
#include "crypto/archive_cipher.h"
#include "format/entry_selection.h"
#include "format/head_buffer.h"

ArchiveTrailerWriters TrailerWriters;
bool (*RebuildMissingVolume)(const char* volumeName) = nullptr;
bool AllVolumesConfirmed = false;

namespace {

constexpr int32_t kIdleEveryBlocks = 128;
// Largest data size a block may claim; beyond it offsets could overflow.
constexpr uint64_t kMaxDataSize = uint64_t(1) << 62;
constexpr int32_t kNameFieldBuffer = kMaxNameFieldRead + 1;

// "RR" inline bytes: the 8-byte tag, then the parity-sector count.
constexpr int32_t kRecoveryCountOffset = 8;
// Appended to the name of a damaged data header.
constexpr char kDamagedNameMark[] = "- ???";

// Reads one time of the extended-time field.
void ReadExtTime(HeadBuffer& buf, uint32_t group, bool isModTime, uint32_t modTime, DateTime& out) {
  if ((group & 8) == 0) return;
  uint32_t dos = isModTime ? modTime : buf.GetU32();
  out.SetDosTime(dos);
  if (group & 4) out.Second += 1;
  int32_t count = int32_t(group & 3);
  uint32_t fraction = 0;
  for (int32_t i = 0; i < count; i++) fraction |= uint32_t(buf.GetU8()) << (8 * (3 - count + i));
  // 24 bits can say more than a second holds; a crafted value is cut.
  if (fraction > 9999999) fraction = 9999999;
  out.Fraction = fraction;
}

}  // namespace

Archive::Archive(OptionSet* options) {
  if (options == nullptr) {
    ownOptions_.reset(new OptionSet());
    options = ownOptions_.get();
  }
  options_ = options;
  SharedOpen = options_->OpenShared;
  SetRegularOnly(true);
  MainHead.Type = BlockType::Archive;
  MainHead.HeaderSize = kMainHeadSize;
}

Archive::~Archive() {
  if (selection_ != nullptr && selection_->PendingNameReader == this) selection_->PendingNameReader = nullptr;
  if (dataChannel_ != nullptr && dropDataChannel_ != nullptr) dropDataChannel_(dataChannel_);
  dataChannel_ = nullptr;
  if (headerCipher_) headerCipher_->Wipe();
}

ArchiveCipher& Archive::HeaderCipher() {
  if (!headerCipher_) headerCipher_.reset(new ArchiveCipher());
  return *headerCipher_;
}

bool Archive::TestMarker(const uint8_t* bytes) {
  if (std::memcmp(bytes, kArchiveMarker, kMarkerSize) == 0) {
    IsOldFormat = false;
    return true;
  }
  if (std::memcmp(bytes, kOldArchiveMarker, kOldMarkerSize) == 0) {
    IsOldFormat = true;
    return true;
  }
  return false;
}

bool Archive::TryOpen(const char* name, const WideChar* nameW, bool toChange) {
  if (!OpenReporting(name, nameW)) return false;
  if (toChange && !LockToChange()) {
    Close();
    return false;
  }
  if (!Recognise(false)) {
    // A wrong password for encrypted headers has been reported already.
    if (IsOpen()) PrintAndLogError(FileName, "\n%s is not KEZ archive", GuardedName(FileName));
    Close();
    return false;
  }
  return true;
}

void Archive::OpenAndRecognise(const char* name, const WideChar* nameW, bool toChange) {
  OpenOrExit(name, nameW);
  if (toChange && !LockToChange()) ErrState.Raise(kExitOpen);
  RecogniseOrFail(false);
}

void Archive::RecogniseOrFail(bool acceptDamagedMain) {
  if (!Recognise(acceptDamagedMain)) {
    PrintAndLogError(FileName, "\nERROR: Bad archive %s\n", GuardedName(FileName));
    ErrState.Quit(kExitFatal);
  }
}

bool Archive::Recognise(bool acceptDamagedMain) {
  HeadsEncrypted = false;
  // Before the pre-reads below: what a volume read earlier held says
  // nothing of where this one ends.
  authenticityOffset_ = -1;
  lastFileOffset_ = -1;
  continuingEntry_[0] = 0;
  if (IsTerminal()) {
    if (!quietReading_) PrintAndLogError(FileName, "\nERROR: Invalid file name %s", GuardedName(FileName));
    return false;
  }
  Seek(0);
  if (Read(MarkerBytes, kMarkerSize) != kMarkerSize) return false;
  MarkerOffset = 0;
  NextBlockOffset = 0;
  if (TestMarker(MarkerBytes)) {
    if (IsOldFormat) Seek(0);
  } else {
    // A self-extracting module in front: look for the marker behind it.
    GrowBuffer<uint8_t> window(kMarkerSearchBuffer);
    int32_t got = Read(window.Items, kMarkerSearchLimit);
    bool found = false;
    for (int32_t i = 0; i < got && !found; i++) {
      if (window.Items[i] != 'K') continue;
      int32_t left = got - i;
      bool current = left >= kMarkerSize && std::memcmp(window.Items + i, kArchiveMarker, kMarkerSize) == 0;
      bool old = left >= kOldMarkerSize && std::memcmp(window.Items + i, kOldArchiveMarker, kOldMarkerSize) == 0;
      if (!current && !old) continue;
      IsOldFormat = !current;
      MarkerOffset = uint32_t(kMarkerSize + i);
      found = true;
    }
    if (!found) return false;
    Seek(MarkerOffset);
    if (!IsOldFormat && Read(MarkerBytes, kMarkerSize) != kMarkerSize) return false;
    if (!IsOldFormat) Seek(MarkerOffset);
  }
  if (ReadBlock() == 0 || LastBlockType != BlockType::Archive) return false;
  SkipBlock();
  if (!IsOldFormat) {
    if (MainHead.HeaderCrc != ComputedCrc) {
      if (!quietReading_) {
        PrintAndLogError(FileName, "\nThe archive header is corrupt");
        Beep();
        // Read on all the same, the archive is still damaged: a test or a
        // listing of it is no success.
        if (acceptDamagedMain) ErrState.MergeExitCode(kExitCrc);
      }
      if (!acceptDamagedMain) return false;
    }
  } else {
    MainHead.Flags = uint16_t(OldMainHead.Flags & kOldFlagMask);
    MainHead.HeaderSize = OldMainHead.HeaderSize;
  }
  uint16_t flags = MainHead.Flags;
  IsVolume = (flags & ArchiveFlag::Volume) != 0;
  IsSolid = (flags & ArchiveFlag::Solid) != 0;
  HasComment = (flags & ArchiveFlag::OldComment) != 0;
  IsLocked = (flags & ArchiveFlag::Locked) != 0;
  HasRecovery = (flags & ArchiveFlag::HasRecovery) != 0;
  HeadsEncrypted = !IsOldFormat && (flags & ArchiveFlag::EncryptedHeads) != 0;
  IsSigned = MainHead.AuthPos != 0;
  if (selection_ != nullptr && selectionStart_[0] == 0) CopyText(selectionStart_, FileName, kNameBufferSize);

  // Pre-read of the first blocks: comment and later-volume state.
  BlockPlaceGuard guard(this);
  IsLaterVolume = false;
  bool firstVolume = (flags & ArchiveFlag::FirstVolume) != 0;
  while (ReadBlock() != 0) {
    if (LastBlockType == BlockType::DataHeader) {
      if (std::strcmp(DataHead.Name, kCommentHeadName) == 0) HasComment = true;
      if ((DataHead.Flags & EntryFlag::ContinuedFromPrev) || (IsVolume && !firstVolume))
        IsLaterVolume = true;
      SkipBlock();
      continue;
    }
    if (LastBlockType == BlockType::File) {
      if ((FileHead.Flags & EntryFlag::ContinuedFromPrev) ||
          (IsVolume && !firstVolume && FileHead.NeededVersion >= 29))
        IsLaterVolume = true;
    }
    break;
  }
  // An encrypted archive read with a wrong password is closed by ReadBlock.
  return IsOpen();
}

void Archive::SelectEntriesFor(CommandOptions* options) {
  selection_ = options;
  selectionStart_[0] = 0;
  ForgetArchivedNames(options);
  options->PendingNameReader = this;
}

// Whether a name typed exactly is archived decides only the entries that
// match it other than exactly, so the headers are read a second time only
// when the first such entry asks. Every volume of the set is read, from the
// one the command began with: every volume must select alike, or a
// case-only match in an early volume would be taken before the exact name
// turns up in a later one. Readers of their own leave the command's reading
// where it stands; whatever is wrong in the headers is left for the
// command's own reading to say.
void Archive::NoteArchivedNames(CommandOptions* options) {
  if (!HasMaskNamingExactly(options)) return;
  char volume[kNameBufferSize];
  CopyText(volume, selectionStart_, kNameBufferSize);
  bool oldScheme = false;
  bool volumeFollows = true;
  char continuing[kNameBufferSize] = "";
  for (bool first = true; volumeFollows && (first || NextVolumeName(volume, oldScheme)); first = false) {
    Archive reader(options_);
    reader.SetReportErrors(false);
    reader.quietReading_ = true;
    if (!reader.Open(volume) || !reader.Recognise(true)) break;
    if (first) oldScheme = reader.UsesOldVolumeNames();
    volumeFollows = reader.NoteNamesOfBlocks(options, continuing[0] == 0 ? nullptr : continuing);
    CopyText(continuing, reader.ContinuingEntry(), kNameBufferSize);
  }
}

bool Archive::NoteNamesOfBlocks(CommandOptions* options, const char* mustContinue) {
  bool firstFile = true;
  while (ReadBlock() != 0) {
    if (BlockEndsArchive()) break;
    if (LastBlockType == BlockType::File) {
      // The volume switch refuses such a volume: nothing of it counts.
      if (firstFile && mustContinue != nullptr && !ContinuesEntry(FileHead, mustContinue)) return false;
      firstFile = false;
      NoteArchivedName(options, FileHead);
    }
    SkipBlock();
  }
  return NextVolumeFollows();
}

void Archive::ReportCorruptHeader(const char* name, int exitCode) {
  DamagedHeader = true;
  if (quietReading_) return;
  ErrState.MergeExitCode(exitCode);
  PrintAndLogError(FileName, "\n%s - the file header is corrupt", GuardedName(name));
}

void Archive::ReportUnexpectedEnd() {
  if (quietReading_) return;
  PrintAndLogError(FileName, "\nUnexpected end of archive");
  ErrState.MergeExitCode(kExitWarning);
}

int32_t Archive::ReadBlock() {
  CurrentBlockOffset = Tell();
  if (IsOldFormat) return ReadOldFormatBlock();
  if (CurrentBlockOffset == int64_t(MarkerOffset)) {
    Seek(int64_t(MarkerOffset) + kMarkerSize);
    CurrentBlockOffset = int64_t(MarkerOffset) + kMarkerSize;
  }
  int64_t previousNext = NextBlockOffset;
  HeadBuffer buf(this);
  bool encrypted = HeadsEncrypted && CurrentBlockOffset >= int64_t(MarkerOffset) + kFirstBlockOffset;
  if (encrypted) {
    if (Read(HeaderSalt, kSaltSize) != kSaltSize) return 0;
    if (options_->Password[0] == 0) {
      if (!PromptPassword(kPasswordForArchive, FileName, options_->Password, kOptPasswordSize) ||
          options_->Password[0] == 0) {
        Close();
        ErrState.Quit(kExitUserBreak);
        return 0;
      }
    }
    HeaderCipher().SetPassword(options_->Password, HeaderSalt, false, false);
    buf.SetCipher(&HeaderCipher());
  }

  buf.Fill(kPrefixSize);
  if (buf.Held() == 0) {
    int64_t length = Length();
    if (length < CurrentBlockOffset || length < previousNext) {
      ReportUnexpectedEnd();
    }
    return 0;
  }
  // A prefix cut short by the end of the file is the end of the archive.
  if (buf.Held() < kPrefixSize) {
    ReportUnexpectedEnd();
    return 0;
  }
  Prefix.HeaderCrc = buf.GetU16();
  uint8_t typeByte = buf.GetU8();
  Prefix.Type = static_cast<BlockType>(typeByte);
  Prefix.Flags = buf.GetU16();
  Prefix.HeaderSize = buf.GetU16();
  Prefix.DataSize = 0;
  if (Prefix.HeaderSize < kPrefixSize) {
    ReportCorruptHeader("???", kExitCrc);
    return 0;
  }
  BlockType kind = Prefix.Type;
  bool shortFill = kind == BlockType::OldComment ||
                   (kind == BlockType::Archive && (Prefix.Flags & ArchiveFlag::OldComment));
  buf.Fill(shortFill ? kOldCommentFixedSize - kPrefixSize : Prefix.HeaderSize - kPrefixSize);
  NextBlockOffset = CurrentBlockOffset + Prefix.HeaderSize;
  bool corrupt = false;
  bool mainHeadPlace = CurrentBlockOffset == int64_t(MarkerOffset) + kMarkerSize;

  switch (kind) {
    case BlockType::Archive:
      // A main header anywhere but in its place (a damaged or crafted
      // block) must not change what the archive says of itself.
      if (!mainHeadPlace) break;
      static_cast<BlockPrefix&>(MainHead) = Prefix;
      MainHead.AuthPosHigh = buf.GetU16();
      MainHead.AuthPos = buf.GetU32();
      break;
    case BlockType::File:
    case BlockType::DataHeader: {
      bool isFile = kind == BlockType::File;
      EntryHead& head = isFile ? FileHead : DataHead;
      if (!ReadEntryHead(buf, head, isFile)) corrupt = true;
      break;
    }
    case BlockType::OldComment:
      static_cast<BlockPrefix&>(OldComment) = Prefix;
      OldComment.UnpackedSize = buf.GetU16();
      OldComment.NeededVersion = buf.GetU8();
      OldComment.Method = buf.GetU8();
      OldComment.CommentCrc = buf.GetU16();
      break;
    case BlockType::OldAuth:
      static_cast<BlockPrefix&>(OldAuth) = Prefix;
      OldAuth.NeededVersion = buf.GetU8();
      OldAuth.Method = buf.GetU8();
      OldAuth.AuthVersion = buf.GetU8();
      OldAuth.AuthCrc = buf.GetU32();
      break;
    case BlockType::OldSubheader:
      ReadSubheader(buf);
      break;
    case BlockType::OldRecovery:
      static_cast<BlockPrefix&>(OldRecovery) = Prefix;
      OldRecovery.DataSize = buf.GetU32();
      OldRecovery.Version = buf.GetU8();
      OldRecovery.ParitySectors = buf.GetU16();
      OldRecovery.SectorCount = buf.GetU32();
      buf.GetBytes(OldRecovery.Tag, sizeof(OldRecovery.Tag));
      ParitySectors = OldRecovery.ParitySectors;
      NextBlockOffset += OldRecovery.DataSize;
      break;
    case BlockType::End:
      static_cast<BlockPrefix&>(EndBlock) = Prefix;
      EndBlock.VolumeCrc = (Prefix.Flags & EndFlag::VolumeCrc) ? buf.GetU32() : 0;
      break;
    case BlockType::AuthSign:
      // Not checked where the main header points: the signature inside
      // this header covers the header's own CRC field, so no CRC over the
      // whole header can be written. Anywhere else the block is no
      // authenticity the archive claims, and is checked like a kind no
      // reader knows: a file header whose kind byte changed to this one
      // would otherwise end the archive without a word.
      if (CurrentBlockOffset == MainHead.AuthOffset()) {
        static_cast<BlockPrefix&>(AuthSign) = Prefix;
        AuthSign.CreatedTime = buf.GetU32();
        AuthSign.ArchiveNameLength = buf.GetU16();
        AuthSign.UserNameLength = buf.GetU16();
        break;
      }
      [[fallthrough]];
    default:
      if (Prefix.Flags & BlockFlag::HasDataSize) {
        Prefix.DataSize = buf.GetU32();
        NextBlockOffset += Prefix.DataSize;
      }
      break;
  }
  // A header that leaves less than its fixed fields is cut short.
  if (buf.Overrun() && kind != BlockType::File && kind != BlockType::DataHeader) corrupt = true;

  ComputedCrc = uint16_t(~buf.HeaderCrc(false) & 0xFFFF);
  LastBlockType = kind;

  if (!encrypted && (kind == BlockType::File || kind == BlockType::DataHeader)) {
    EntryHead& head = kind == BlockType::File ? FileHead : DataHead;
    bool oldComment = kind == BlockType::File && (head.Flags & EntryFlag::OldComment);
    uint16_t crc = oldComment ? uint16_t(~entryCrcUpToFields_ & 0xFFFF) : ComputedCrc;
    if (head.HeaderCrc != crc) {
      if (kind == BlockType::DataHeader) AppendText(head.Name, kDamagedNameMark, kNameBufferSize);
      ReportCorruptHeader(head.Name, kExitWarning);
      if (!quietReading_) Beep();
    }
  }

  // An end block whose reserved tail is zero is taken whatever its CRC, as
  // some writers left it.
  auto zeroReservedTail = [&] {
    if (kind != BlockType::End || !(Prefix.Flags & EndFlag::ReservedTail) || buf.BytesRead() < 7) return false;
    const uint8_t* tail = buf.Data() + buf.BytesRead() - 7;
    for (int i = 0; i < 7; i++)
      if (tail[i] != 0) return false;
    return true;
  };
  // One changed bit of a file header's kind byte makes a kind that is
  // skipped (0x70, 0x7C, ...) or one of the old kinds (0x75, 0x76) that most
  // commands pass over: the file would vanish without a word; a data header
  // is one bit from an end block, and everything after it would be gone.
  // Such blocks are read as before, but a header CRC that does not match is
  // damage. Entry headers were checked above, where the main header belongs
  // Recognise judges the block itself, and the sign block the main header
  // points at has no CRC that can match (see the switch).
  bool judgedElsewhere = kind == BlockType::File || kind == BlockType::DataHeader || mainHeadPlace ||
                         (kind == BlockType::AuthSign && CurrentBlockOffset == MainHead.AuthOffset());
  if (!encrypted && !judgedElsewhere && Prefix.HeaderCrc != ComputedCrc && !zeroReservedTail()) {
    ReportCorruptHeader("???", kExitCrc);
    if (!quietReading_) Beep();
  }

  if (encrypted) {
    NextBlockOffset += kSaltSize + (buf.BytesRead() - buf.Held());
    if (Prefix.HeaderCrc != ComputedCrc) {
      if (!zeroReservedTail()) {
        DamagedHeader = true;
        if (quietReading_) return 0;
        PrintAndLogError(FileName, "\nEncrypted file:  CRC failed in %s (password incorrect ?)",
                         GuardedName(FileName));
        Close();
        ErrState.MergeExitCode(kExitCrc);
        return 0;
      }
    }
  }

  if (corrupt || NextBlockOffset <= CurrentBlockOffset) {
    ReportCorruptHeader("???", kExitCrc);
    return 0;
  }
  return buf.Held();
}

bool Archive::ReadEntryHead(HeadBuffer& buf, EntryHead& head, bool isFile) {
  static_cast<BlockPrefix&>(head) = Prefix;
  head.PackedSize = buf.GetU32();
  head.UnpackedSize = buf.GetU32();
  head.Host = buf.GetU8();
  head.DataCrc = buf.GetU32();
  head.ModTime = buf.GetU32();
  head.NeededVersion = buf.GetU8();
  head.Method = buf.GetU8();
  head.NameLength = buf.GetU16();
  head.Attributes = buf.GetU32();
  if (head.Flags & EntryFlag::LargeSizes) {
    head.PackedSizeHigh = buf.GetU32();
    head.UnpackedSizeHigh = buf.GetU32();
  } else {
    head.PackedSizeHigh = 0;
    head.UnpackedSizeHigh = 0;
  }
  uint64_t packed = (uint64_t(head.PackedSizeHigh) << 32) | head.PackedSize;
  uint64_t unpacked = (uint64_t(head.UnpackedSizeHigh) << 32) | head.UnpackedSize;
  bool sane = packed < kMaxDataSize && unpacked < kMaxDataSize;
  head.FullPackedSize = sane ? int64_t(packed) : 0;
  head.FullUnpackedSize = int64_t(unpacked < kMaxDataSize ? unpacked : 0);

  // The name field: at most 4,095 bytes read, 1023 kept.
  char field[kNameFieldBuffer];
  int32_t fieldStart = buf.Position();
  int32_t readLength = head.NameLength < kMaxNameFieldRead ? head.NameLength : kMaxNameFieldRead;
  buf.GetBytes(field, readLength);
  field[readLength] = 0;
  buf.SetPosition(fieldStart + head.NameLength);
  CopyText(head.Name, field, kNameBufferSize);
  head.WideName[0] = 0;

  if (!isFile) {
    int32_t inlineSize = int32_t(head.HeaderSize) - kEntryFixedSize - int32_t(head.NameLength) -
                         ((head.Flags & EntryFlag::Salt) ? kSaltSize : 0);
    if (inlineSize > 0 && inlineSize <= buf.Remaining()) {
      head.InlineBytes.SetSize(inlineSize);
      buf.GetBytes(head.InlineBytes.Items, inlineSize);
    } else {
      head.InlineBytes.SetSize(0);
    }
    if (std::strcmp(head.Name, kRecoveryHeadName) == 0 &&
        head.InlineBytes.Count >= kRecoveryCountOffset + 4) {
      const uint8_t* p = head.InlineBytes.Items + kRecoveryCountOffset;
      ParitySectors = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                              (uint32_t(p[3]) << 24));
    }
  } else {
    if (head.Flags & EntryFlag::WideName) {
      int32_t nameLength = int32_t(std::strlen(field));
      int32_t streamSize = readLength - nameLength - 1;
      if (streamSize > 0) {
        WideNameCodec codec;
        codec.Decode(field, reinterpret_cast<const uint8_t*>(field) + nameLength + 1, streamSize,
                     head.WideName, kNameBufferSize);
      }
      if (head.WideName[0] == 0) head.Flags &= uint16_t(~EntryFlag::WideName);
    }
    ApplyNameCase(head.Name);
    ApplyWideNameCase(head.WideName);
  }
  if (head.Flags & EntryFlag::Salt)
    buf.GetBytes(head.Salt, kSaltSize);
  else
    std::memset(head.Salt, 0, kSaltSize);
  head.ModifiedTime.SetDosTime(head.ModTime);
  head.CreatedTime = DateTime();
  head.AccessedTime = DateTime();
  head.ArchivedTime = DateTime();
  if (isFile && (head.Flags & EntryFlag::ExtTime) && buf.Remaining() >= 2) {
    uint32_t mask = buf.GetU16();
    ReadExtTime(buf, mask >> 12, true, head.ModTime, head.ModifiedTime);
    ReadExtTime(buf, (mask >> 8) & 0xF, false, 0, head.CreatedTime);
    ReadExtTime(buf, (mask >> 4) & 0xF, false, 0, head.AccessedTime);
    ReadExtTime(buf, mask & 0xF, false, 0, head.ArchivedTime);
  }
  entryCrcUpToFields_ = buf.HeaderCrc(true);
  if (isFile) {
    FinishEntryHead();
    NoteNewestTime(head);
  }
  NextBlockOffset += head.FullPackedSize;
  return sane;
}

void Archive::ReadSubheader(HeadBuffer& buf) {
  static_cast<BlockPrefix&>(SubHead) = Prefix;
  SubHead.DataSize = buf.GetU32();
  SubHead.Kind = buf.GetU16();
  SubHead.Level = buf.GetU8();
  NextBlockOffset += SubHead.DataSize;
  auto readName = [&](char* out, uint32_t size) {
    char field[kNameFieldBuffer];
    int32_t start = buf.Position();
    int32_t take = size < uint32_t(kMaxNameLength) ? int32_t(size) : kMaxNameLength;
    buf.GetBytes(field, take);
    field[take] = 0;
    buf.SetPosition(start + int32_t(size));
    CopyText(out, field, kNameBufferSize);
  };
  switch (SubHead.Kind) {
    case SubheaderKind::Os2Ea:
    case SubheaderKind::BeOsEa:
    case SubheaderKind::NtfsAcl:
      OldEa.UnpackedSize = buf.GetU32();
      OldEa.NeededVersion = buf.GetU8();
      OldEa.Method = buf.GetU8();
      OldEa.DataCrc = buf.GetU32();
      break;
    case SubheaderKind::UnixOwner: {
      uint16_t ownerSize = buf.GetU16();
      uint16_t groupSize = buf.GetU16();
      readName(UnixOwner.OwnerName, ownerSize);
      readName(UnixOwner.GroupName, groupSize);
      break;
    }
    case SubheaderKind::MacInfo:
      MacInfo.FileType = buf.GetU32();
      MacInfo.Creator = buf.GetU32();
      break;
    case SubheaderKind::NtfsStream: {
      Stream.UnpackedSize = buf.GetU32();
      Stream.NeededVersion = buf.GetU8();
      Stream.Method = buf.GetU8();
      Stream.DataCrc = buf.GetU32();
      uint16_t nameSize = buf.GetU16();
      readName(Stream.StreamName, nameSize);
      break;
    }
    default:
      break;
  }
}

int32_t Archive::ReadOldFormatBlock() {
  HeadBuffer buf(this);
  if (CurrentBlockOffset <= int64_t(MarkerOffset)) {
    buf.Fill(kOldMainHeadSize);
    if (buf.Held() < kOldMainHeadSize) return 0;
    buf.GetBytes(OldMainHead.Mark, kOldMarkerSize);
    OldMainHead.HeaderSize = buf.GetU16();
    OldMainHead.Flags = buf.GetU8();
    NextBlockOffset = CurrentBlockOffset + OldMainHead.HeaderSize;
    LastBlockType = BlockType::Archive;
    MainHead.Type = BlockType::Archive;
    if (OldMainHead.HeaderSize < kOldMainHeadSize) {
      ReportCorruptHeader("???", kExitCrc);
      return 0;
    }
    return buf.Held();
  }
  buf.Fill(kOldEntryFixedSize);
  if (buf.Held() == 0) {
    if (Length() < NextBlockOffset) {
      ReportUnexpectedEnd();
    }
    return 0;
  }
  if (buf.Held() < kOldEntryFixedSize) {
    ReportUnexpectedEnd();
    return 0;
  }
  EntryHead& head = FileHead;
  head.PackedSize = buf.GetU32();
  head.UnpackedSize = buf.GetU32();
  head.DataCrc = buf.GetU16();
  head.HeaderSize = buf.GetU16();
  head.ModTime = buf.GetU32();
  head.Attributes = buf.GetU8();
  head.Flags = uint16_t(buf.GetU8() | BlockFlag::HasDataSize);
  head.NeededVersion = buf.GetU8() == 2 ? 13 : 10;
  head.NameLength = buf.GetU8();
  head.Method = uint8_t('0' + buf.GetU8());
  head.Type = BlockType::File;
  head.HeaderCrc = 0;
  head.PackedSizeHigh = 0;
  head.UnpackedSizeHigh = 0;
  head.FullPackedSize = head.PackedSize;
  head.FullUnpackedSize = head.UnpackedSize;
  head.Host = HostSystem::Dos;
  buf.Fill(head.NameLength);
  char field[256];
  buf.GetBytes(field, head.NameLength);
  field[head.NameLength] = 0;
  CopyText(head.Name, field, kNameBufferSize);
  ApplyNameCase(head.Name);
  head.WideName[0] = 0;
  head.ModifiedTime.SetDosTime(head.ModTime);
  head.CreatedTime = DateTime();
  head.AccessedTime = DateTime();
  head.ArchivedTime = DateTime();
  std::memset(head.Salt, 0, kSaltSize);
  head.InlineBytes.SetSize(0);
  // Directories of this format are known by their attribute alone.
  FinishEntryHead();
  static_cast<BlockPrefix&>(Prefix) = head;
  NextBlockOffset = CurrentBlockOffset + head.HeaderSize + head.FullPackedSize;
  LastBlockType = BlockType::File;
  // The old format has no header CRC; a header that does not move forward
  // would make every reader loop on it.
  if (NextBlockOffset <= CurrentBlockOffset) {
    ReportCorruptHeader("???", kExitCrc);
    return 0;
  }
  return buf.Held();
}

void Archive::SkipBlock() { Seek(NextBlockOffset); }

int32_t Archive::FindBlock(BlockType kind) {
  for (int32_t count = 1;; count++) {
    if (count % kIdleEveryBlocks == 0) IdleHook();
    int32_t size = ReadBlock();
    if (size == 0) return 0;
    // The end block is sought by what it says of the volume; every other
    // search ends where the archive ends.
    if (kind != BlockType::End && BlockEndsArchive()) return 0;
    if (LastBlockType == kind) return size;
    SkipBlock();
  }
}

int32_t Archive::FindDataHeader(const char* name) {
  for (;;) {
    int32_t size = FindBlock(BlockType::DataHeader);
    if (size == 0) return 0;
    if (std::strcmp(DataHead.Name, name) == 0) return size;
    SkipBlock();
  }
}

int32_t Archive::RecoverySectorCount(bool searchWhenUnknown) {
  if (!HasRecovery) return 0;
  if (ParitySectors == -1 && searchWhenUnknown) {
    BlockPlaceGuard guard(this);
    Seek(MarkerOffset);
    while (ParitySectors == -1 && ReadBlock() != 0 && LastBlockType != BlockType::End) SkipBlock();
  }
  return ParitySectors;
}

// ----------------------------------------------------- current file header

bool Archive::EntryIsDirectory() const {
  return (FileHead.Flags & EntryFlag::DictMask) == EntryFlag::DictMask;
}

bool Archive::BlockIsAuthenticity() const {
  return LastBlockType == BlockType::OldAuth || LastBlockType == BlockType::AuthSign ||
         (LastBlockType == BlockType::DataHeader && std::strcmp(DataHead.Name, kAuthHeadName) == 0);
}

bool Archive::BlockEndsArchive() {
  if (LastBlockType == BlockType::End) return true;
  if (LastBlockType == BlockType::File && authenticityOffset_ >= 0 && CurrentBlockOffset > authenticityOffset_)
    return true;
  if (BlockIsAuthenticity() && (authenticityOffset_ < 0 || CurrentBlockOffset < authenticityOffset_))
    authenticityOffset_ = CurrentBlockOffset;
  if (LastBlockType == BlockType::File && CurrentBlockOffset > lastFileOffset_) {
    lastFileOffset_ = CurrentBlockOffset;
    CopyText(continuingEntry_, (FileHead.Flags & EntryFlag::ContinuesInNext) != 0 ? FileHead.Name : "",
             kNameBufferSize);
  }
  return false;
}

bool Archive::EndCallsNextVolume() const {
  return LastBlockType == BlockType::End && (EndBlock.Flags & EndFlag::NextVolume) != 0 && IsVolume;
}

bool Archive::NextVolumeFollows() const { return EndCallsNextVolume() || continuingEntry_[0] != 0; }

bool Archive::ContinuesEntry(const EntryHead& head, const char* splitName) const {
  return IsVolume && (head.Flags & EntryFlag::ContinuedFromPrev) != 0 && std::strcmp(head.Name, splitName) == 0;
}

bool Archive::UsesOldVolumeNames() const {
  return (MainHead.Flags & ArchiveFlag::NumberedVolumes) == 0 || IsOldFormat;
}

bool Archive::EntryIsVolumeLabel() const {
  return FileHead.Host <= HostSystem::Win32 && (FileHead.Attributes & DosAttr::VolumeLabel) != 0;
}

void Archive::NormaliseAttributes() {
  if (FileHead.Host <= HostSystem::Win32) return;
  FileHead.Attributes = EntryIsDirectory() ? DosAttr::Directory : DosAttr::ArchiveBit;
}

void Archive::FinishEntryHead() {
  if (FileHead.NeededVersion <= 19 && (FileHead.Attributes & DosAttr::Directory))
    FileHead.Flags |= EntryFlag::DictMask;
  if (FileHead.Host > HostSystem::BeOs)
    FileHead.Attributes = EntryIsDirectory() ? DosAttr::Directory : DosAttr::ArchiveBit;
  UseArchiveSeparators(FileHead.Name);
  UseArchiveSeparatorsW(FileHead.WideName);
}

int32_t Archive::FileHeadFixedSize() const {
  return (FileHead.Flags & EntryFlag::LargeSizes) ? kEntryFixedSizeLarge : kEntryFixedSize;
}

int32_t Archive::FileHeadTailSize() const {
  return int32_t(FileHead.HeaderSize) - int32_t(FileHead.NameLength) - FileHeadFixedSize();
}

void Archive::ApplyNameCase(char* name) const {
  if (options_->NameCase == 1)
    UpperCaseInPlace(name);
  else if (options_->NameCase == 2)
    LowerCaseInPlace(name);
}

void Archive::ApplyWideNameCase(WideChar* name) const {
  if (options_->NameCase == 1)
    WideUpperCaseInPlace(name);
  else if (options_->NameCase == 2)
    WideLowerCaseInPlace(name);
}

void Archive::TakeHeadEncryptionAsked() { HeadsEncrypted = options_->EncryptHeaders && options_->Password[0] != 0; }

void Archive::NoteNewestTime(const EntryHead& entry) {
  // Only -tl asks for it; comparing converts both times to ticks, which
  // costs the runtime a look at the local time zone each.
  if (options_->ArchiveTimeMode != 2 || (entry.Attributes & DosAttr::Directory)) return;
  if (!entry.ModifiedTime.IsSet()) return;
  // The time as the entry stores it: a file from outside the range counts
  // as its end, as a later rewrite reading the entry back would see it.
  DateTime stored = entry.ModifiedTime.InDosRange();
  if (stored.IsAfter(NewestFileTime)) NewestFileTime = stored;
}

void Archive::SetNewestTime(const DateTime* time) {
  if (time != nullptr && time->IsSet())
    NewestFileTime = time->InDosRange();
  else
    NewestFileTime = DateTime();
}

void Archive::ChargeVolumeSpace(int64_t headerSize) {
  int64_t charge = headerSize;
  if (HeadsEncrypted) charge = (charge + kEncryptionBlock - 1) / kEncryptionBlock * kEncryptionBlock + kSaltSize;
  if (VolumeSpaceLeft <= charge)
    VolumeSpaceLeft = 0;
  else
    VolumeSpaceLeft -= charge;
}
