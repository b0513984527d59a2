#include "base/byte_order.h"
#include "recovery/recovery_record.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/file.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/block_format.h"

namespace {

constexpr char kNewTag[] = "Protect+";
constexpr char kOldTag[] = "Protect!";
constexpr int32_t kChecksumBatch = 4096;
constexpr int32_t kNewHeaderSize = 54;
constexpr int32_t kOldHeaderSize = 26;
constexpr int32_t kScanWindow = 8192;
constexpr int32_t kScanOverlap = 50;
constexpr int32_t kMaxShift = 65535;
constexpr uint32_t kRecordCrcStart = 0x0FFFFFFFu;

uint16_t SectorChecksum(const uint8_t* sector) {
  return static_cast<uint16_t>(Crc32Update(0xFFFFFFFFu, sector, kSectorSize));
}


// Reads the stored checksum at a position without moving the read position.
uint16_t StoredChecksumAt(File& file, int64_t position) {
  FilePosGuard keep(&file);
  file.Seek(position);
  uint8_t b[2] = {0, 0};
  file.Read(b, 2);
  return LoadLe16(b);
}

// Writes the "RR" data header from the given numbers at the current position.
void EmitRecordHeader(Archive& archive, uint32_t parity, uint64_t sectors, uint32_t dataCrc) {
  EntryHead& head = archive.DataHead;
  head.Type = BlockType::DataHeader;
  head.Flags = BlockFlag::HasDataSize | BlockFlag::DropOnChange;
  CopyText(head.Name, kRecoveryHeadName, kNameBufferSize);
  head.NameLength = static_cast<uint16_t>(std::strlen(kRecoveryHeadName));
  uint8_t payload[kRecoveryInlineSize];
  std::memcpy(payload, kNewTag, 8);
  StoreLe32(payload + 8, parity);
  StoreLe32(payload + 12, static_cast<uint32_t>(sectors));
  StoreLe32(payload + 16, static_cast<uint32_t>(sectors >> 32));
  head.InlineBytes.Release();
  head.InlineBytes.Grow(kRecoveryInlineSize);
  std::memcpy(&head.InlineBytes[0], payload, kRecoveryInlineSize);
  head.HeaderSize = kNewHeaderSize;
  int64_t dataSize = static_cast<int64_t>(2 * sectors + static_cast<uint64_t>(kSectorSize) * parity);
  head.SetPackedSize(dataSize);
  head.SetUnpackedSize(dataSize);
  head.Host = HostSystem::Dos;
  head.DataCrc = dataCrc;
  head.ModTime = 0;
  head.NeededVersion = 29;
  head.Method = '0';
  head.Attributes = 0;
  archive.EmitBlock(BlockType::DataHeader, &head);
}

void ApplyDueShift(File& file, const GrowBuffer<int64_t>& positions, const GrowBuffer<int32_t>& displacements,
                   int32_t& index, int64_t& available) {
  if (index < positions.Count && positions[index] <= file.Tell()) {
    file.Seek(displacements[index], kSeekCur);
    available -= displacements[index];
    ++index;
  }
}

bool ConfirmSector(File& file, int64_t at, int64_t bound, uint16_t expected) {
  if (bound < 0) return false;
  uint8_t sector[kSectorSize];
  file.Seek(at);
  ReadSectorBounded(file, sector, kSectorSize, &bound, false);
  return SectorChecksum(sector) == expected;
}

// The repair reads an archive it knows to be damaged: the block reader's
// own reports would only repeat what the sector checks say, and a header
// that fails to decrypt must not close the file the record is read from.
class QuietReading {
 public:
  explicit QuietReading(Archive& archive) : archive_(archive) { archive_.SetQuietReading(true); }
  ~QuietReading() { archive_.SetQuietReading(false); }
  QuietReading(const QuietReading&) = delete;
  QuietReading& operator=(const QuietReading&) = delete;

 private:
  Archive& archive_;
};

// The bytes an encrypted header takes in the file: its salt, then the
// header padded to whole cipher blocks.
constexpr int64_t EncryptedHeaderBytes(int64_t header) { return kSaltSize + (header + 15) / 16 * 16; }

// The end block after the record under header encryption: a plain one or,
// ending a volume, the longer one; with -en there is none.
constexpr int64_t kEncryptedEndSizes[] = {EncryptedHeaderBytes(kEndHeadSize),
                                          EncryptedHeaderBytes(kVolumeEndHeadSize), 0};

int64_t SectorsOf(int64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// Where the record's checksum table starts behind its block start.
int64_t RecordHeaderBytes(const Archive& archive, bool oldForm) {
  int64_t header = oldForm ? kOldHeaderSize : kNewHeaderSize;
  return archive.HeadsEncrypted ? EncryptedHeaderBytes(header) : header;
}

// The record start P whose protected sectors' checksums fill the room
// before the parity sectors: P + 2 * ceil(P / 512) = room; -1 when none.
int64_t RecordStartFor(int64_t room) {
  int64_t k = (room + kSectorSize + 1) / (kSectorSize + 2);
  for (int64_t sectors : {k, k - 1}) {
    int64_t start = room - 2 * sectors;
    if (start > 0 && SectorsOf(start) == sectors) return start;
  }
  return -1;
}

// The parity and sector counts an "RR" data header carries; false when its
// inline bytes are too few to hold them.
bool RecordCountsOf(const EntryHead& head, uint32_t* parity, uint64_t* sectors) {
  if (head.InlineBytes.Count < kRecoveryInlineSize) return false;
  *parity = LoadLe32(&head.InlineBytes[8]);
  *sectors = LoadLe64(&head.InlineBytes[12]);
  return true;
}

bool SaltAt(File& file, int64_t position, uint8_t* salt) {
  if (position < 0) return false;
  file.Seek(position);
  return file.Read(salt, kSaltSize) == kSaltSize;
}

// Finds the record of an archive with encrypted headers, whose header the
// raw scan cannot see, when headers before it are damaged: the record ends
// where the end block starts, so each parity count N gives one place for
// it. Only places that start with the archive's salt (one salt serves every
// block of an archive file) are decrypted, so the key is made once; a place
// is taken when its header decrypts with a matching CRC to an "RR" record
// that counts exactly N parity sectors and the sectors before it.
bool FindEncryptedRecord(Archive& archive, uint32_t* parity, uint64_t* sectors) {
  int64_t length = archive.Length();
  // The salt as the first block and either form of end block have it:
  // any of them may be the damaged one.
  const int64_t saltPlaces[] = {int64_t(archive.MarkerOffset) + kFirstBlockOffset, length - kEncryptedEndSizes[0],
                                length - kEncryptedEndSizes[1]};
  uint8_t salts[3][kSaltSize];
  bool haveSalt[3];
  for (int32_t i = 0; i < 3; ++i) haveSalt[i] = SaltAt(archive, saltPlaces[i], salts[i]);
  int64_t recordHead = RecordHeaderBytes(archive, false);
  for (int64_t endSize : kEncryptedEndSizes) {
    for (int64_t n = 1; n <= kMaxParitySectors; ++n) {
      int64_t room = length - endSize - recordHead - n * kSectorSize;
      if (room <= 0) break;
      int64_t start = RecordStartFor(room);
      uint8_t salt[kSaltSize];
      if (start < 0 || !SaltAt(archive, start, salt)) continue;
      bool known = false;
      for (int32_t i = 0; i < 3 && !known; ++i) known = haveSalt[i] && std::memcmp(salt, salts[i], kSaltSize) == 0;
      if (!known) continue;
      archive.Seek(start);
      if (archive.ReadBlock() == 0 || archive.LastBlockType != BlockType::DataHeader) continue;
      const EntryHead& head = archive.DataHead;
      uint32_t count = 0;
      uint64_t covered = 0;
      if (std::strcmp(head.Name, kRecoveryHeadName) != 0 || !RecordCountsOf(head, &count, &covered) ||
          std::memcmp(&head.InlineBytes[0], kNewTag, 8) != 0)
        continue;
      if (count != uint64_t(n) || covered != uint64_t(SectorsOf(start))) continue;
      archive.CurrentBlockOffset = start;
      *parity = count;
      *sectors = covered;
      return true;
    }
  }
  return false;
}

// The record among the archive's blocks: the "RR" data header, or else an
// old record block whose header CRC matches. CurrentBlockOffset is left at
// its start.
bool FindRecordBlock(Archive& archive, uint32_t* parity, uint64_t* sectors, bool* oldForm) {
  archive.Seek(archive.MarkerOffset);
  if (archive.FindDataHeader(kRecoveryHeadName) > 0 && RecordCountsOf(archive.DataHead, parity, sectors)) {
    *oldForm = false;
    return true;
  }
  archive.Seek(archive.MarkerOffset);
  while (archive.FindBlock(BlockType::OldRecovery) > 0) {
    if (archive.OldRecovery.HeaderCrc == archive.ComputedCrc) {
      *parity = archive.OldRecovery.ParitySectors;
      *sectors = archive.OldRecovery.SectorCount;
      *oldForm = true;
      return true;
    }
    archive.SkipBlock();
  }
  return false;
}

// The record's own block and the end block behind it are copied as they
// stand, for no record covers them: a copy that still carries a damaged or
// cut one is not mended, and every later rewrite of it would refuse it.
bool TailBlocksWhole(Archive& archive, int64_t recordStart) {
  bool damagedBefore = archive.DamagedHeader;
  archive.DamagedHeader = false;
  archive.Seek(recordStart);
  int64_t length = archive.Length();
  const char* fault = nullptr;
  while (fault == nullptr && archive.Tell() < length) {
    bool read = archive.ReadBlock() != 0;
    if (!read || archive.DamagedHeader)
      fault = "\n??? - the file header is corrupt";
    else if (archive.NextBlockOffset > length)
      fault = "\nUnexpected end of archive";
    // Whatever follows the end block is no part of the archive.
    else if (archive.LastBlockType == BlockType::End)
      break;
    else
      archive.SkipBlock();
  }
  archive.DamagedHeader = damagedBefore;
  if (fault != nullptr) PrintAndLogError(archive.Name(), "%s", MessageText(fault));
  return fault == nullptr;
}

}  // namespace

uint32_t RecoverySectorsFor(int32_t value, int64_t size) {
  int64_t n;
  if (value < 0) {
    int64_t p = -static_cast<int64_t>(value);
    n = size * (10 * p - 4) / 512000 + 2;
  } else {
    n = value;
  }
  if (size < n * kSectorSize) n = size / kSectorSize + 1;
  if (n > 4) n |= 1;
  if (n > kMaxParitySectors) n = kMaxParitySectors;
  return static_cast<uint32_t>(n);
}

int32_t ReadSectorBounded(File& file, uint8_t* buffer, int32_t length, int64_t* available, bool countDown) {
  int32_t want = *available < length ? static_cast<int32_t>(*available > 0 ? *available : 0) : length;
  int32_t got = want > 0 ? file.Read(buffer, want) : 0;
  if (got < 0) got = 0;
  if (got < length) std::memset(buffer + got, 0, static_cast<size_t>(length - got));
  if (countDown) *available = *available < length ? 0 : *available - got;
  return got;
}

void AddRecoveryRecord(Archive& archive, int32_t value) {
  if (value == 0) return;
  ConsolePrint("%s", MessageText("\nAdding data recovery record"));
  archive.MainHead.Flags |= ArchiveFlag::HasRecovery;
  archive.Seek(static_cast<int64_t>(archive.MarkerOffset) + kMarkerSize);
  archive.EmitBlock(BlockType::Archive);
  archive.Seek(0, kSeekEnd);
  int64_t size = archive.Tell();
  uint32_t parity = RecoverySectorsFor(value, size);
  if (parity == 0) return;
  int64_t placeholder = size;
  EmitRecordHeader(archive, 0, 0, 0);

  std::vector<uint8_t> accumulator(static_cast<size_t>(parity) * kSectorSize, 0);
  std::vector<uint8_t> batch;
  batch.reserve(kChecksumBatch);
  uint32_t crc = kRecordCrcStart;
  uint64_t sectors = 0;
  uint32_t slot = 0;
  int64_t left = size;
  archive.Seek(0);
  uint8_t sector[kSectorSize];
  while (left > 0) {
    IdleHook();
    ReadSectorBounded(archive, sector, kSectorSize, &left, true);
    uint8_t* p = &accumulator[static_cast<size_t>(slot) * kSectorSize];
    for (int32_t i = 0; i < kSectorSize; ++i) p[i] ^= sector[i];
    uint16_t c = SectorChecksum(sector);
    batch.push_back(static_cast<uint8_t>(c));
    batch.push_back(static_cast<uint8_t>(c >> 8));
    if (batch.size() >= kChecksumBatch) {
      FilePosGuard keep(&archive);
      archive.Seek(0, kSeekEnd);
      archive.Write(batch.data(), static_cast<int32_t>(batch.size()));
      crc = Crc32Update(crc, batch.data(), batch.size());
      batch.clear();
    }
    ++sectors;
    if (++slot == parity) slot = 0;
  }
  archive.Seek(0, kSeekEnd);
  if (!batch.empty()) {
    archive.Write(batch.data(), static_cast<int32_t>(batch.size()));
    crc = Crc32Update(crc, batch.data(), batch.size());
  }
  for (uint32_t k = 0; k < parity; ++k) {
    archive.Write(&accumulator[static_cast<size_t>(k) * kSectorSize], kSectorSize);
    crc = Crc32Update(crc, &accumulator[static_cast<size_t>(k) * kSectorSize], kSectorSize);
  }
  archive.Seek(placeholder);
  EmitRecordHeader(archive, parity, sectors, ~crc);
  archive.Seek(0, kSeekEnd);
}

bool RecordMatchesArchive(Archive& archive) {
  BlockPlaceGuard keep(&archive);
  uint32_t parity = 0;
  uint64_t sectors = 0;
  bool oldForm = false;
  bool found = FindRecordBlock(archive, &parity, &sectors, &oldForm);
  int64_t start = archive.CurrentBlockOffset;
  if (!found || sectors != static_cast<uint64_t>(SectorsOf(start))) return false;

  int64_t table = start + RecordHeaderBytes(archive, oldForm);
  int64_t left = start;
  uint8_t batch[kChecksumBatch];
  int32_t held = 0, used = 0;
  uint8_t sector[kSectorSize];
  archive.Seek(0);
  while (left > 0) {
    IdleHook();
    if (used + 2 > held) {
      FilePosGuard dataPosition(&archive);
      archive.Seek(table);
      held = archive.Read(batch, kChecksumBatch) & ~1;
      if (held < 2) return false;
      table += held;
      used = 0;
    }
    ReadSectorBounded(archive, sector, kSectorSize, &left, true);
    if (SectorChecksum(sector) != LoadLe16(batch + used)) return false;
    used += 2;
  }
  return true;
}

void FindShiftedRegions(Archive& archive, GrowBuffer<int64_t>& positions, GrowBuffer<int32_t>& displacements,
                        int64_t checksumTable, int64_t available) {
  archive.Seek(0);
  int64_t previousBase = 0;
  std::vector<uint16_t> listA, listB;
  uint8_t sector[kSectorSize];
  int64_t start = 0;
  while (available > 0) {
    int64_t before = available;
    int32_t got = ReadSectorBounded(archive, sector, kSectorSize, &available, true);
    int64_t afterRead = archive.Tell();
    uint16_t c = SectorChecksum(sector);
    uint8_t table[256];
    int32_t tableBytes;
    {
      FilePosGuard keep(&archive);
      archive.Seek(checksumTable);
      tableBytes = archive.Read(table, sizeof table);
      if (tableBytes < 0) tableBytes = 0;
    }
    checksumTable += 2;
    if (tableBytes < 2) break;
    uint16_t stored = LoadLe16(table);
    int64_t remainingSectors = SectorsOf(available);
    int32_t nextCount = tableBytes / 2 - 2;
    if (nextCount < 0) nextCount = 0;
    if (nextCount > remainingSectors) nextCount = static_cast<int32_t>(remainingSectors);
    uint16_t next[128];
    for (int32_t j = 0; j < nextCount; ++j) next[j] = LoadLe16(table + 2 + 2 * j);
    if (c == stored) continue;

    start = afterRead - got;
    int64_t base = start;
    listB.clear();
    int64_t d = 0, q = 0;
    for (int32_t shift = 1; shift <= kMaxShift && before > shift; ++shift) {
      uint16_t w;
      int64_t indexA = base - previousBase + shift - 1;
      if (base > previousBase && indexA >= 0 && indexA < static_cast<int64_t>(listA.size())) {
        w = listA[static_cast<size_t>(indexA)];
      } else {
        int64_t bound = before - shift;
        archive.Seek(start + shift);
        ReadSectorBounded(archive, sector, kSectorSize, &bound, false);
        w = SectorChecksum(sector);
      }
      listB.push_back(w);
      int64_t found = 0;
      bool confirmed = false;
      for (int32_t j = 0; j < nextCount; ++j) {
        if (next[j] != w) continue;
        bool ok;
        if (j != nextCount - 1) {
          ok = ConfirmSector(archive, start + shift + kSectorSize, before - shift - kSectorSize, next[j + 1]);
          if (ok && j < nextCount - 2)
            ok = ConfirmSector(archive, start + shift + 2 * kSectorSize, before - shift - 2 * kSectorSize, next[j + 2]);
        } else {
          ok = nextCount <= 3;
        }
        if (ok) {
          found = shift - static_cast<int64_t>(kSectorSize) * (j + 1);
          confirmed = true;
          break;
        }
      }
      if (!confirmed || found == 0) continue;
      q = (start + shift - 1) / kSectorSize * kSectorSize;
      int64_t low = start < q ? start : q;
      if (low + found >= 0) {
        d = found;
        break;
      }
    }
    previousBase = base;
    listA.swap(listB);
    if (d != 0) {
      start += d;
      available -= d;
      positions.Grow(1);
      positions[positions.Count - 1] = q;
      displacements.Grow(1);
      displacements[displacements.Count - 1] = static_cast<int32_t>(d);
    }
    archive.Seek(start + got);
  }
}

int32_t RecoverWithRecoveryRecord(Archive& archive, File& output) {
  ConsolePrint("%s", MessageText("\nScanning..."));
  QuietReading quiet(archive);
  bool recognised = archive.Recognise(false);
  if (recognised && !archive.HasRecovery) {
    archive.Seek(0);
    ConsolePrint("%s", MessageText("\nData recovery record not found"));
    return 0;
  }
  FilePosGuard keep(&archive);
  uint32_t parity = 0;
  uint64_t sectors = 0;
  bool oldForm = false;
  bool found = recognised && FindRecordBlock(archive, &parity, &sectors, &oldForm);
  // A main header that fails its CRC may still say right that the headers
  // after it are encrypted, which the raw scan below cannot read.
  bool flagsRead = recognised || (archive.Seek(0), archive.Recognise(true));
  if (!found && flagsRead && archive.HeadsEncrypted) found = FindEncryptedRecord(archive, &parity, &sectors);
  if (!found) {
    // Raw scan: the last record header found in the file wins.
    archive.CurrentBlockOffset = 0;
    std::vector<uint8_t> window(kScanWindow);
    for (int64_t offset = 0;; offset += kScanWindow - kScanOverlap) {
      archive.Seek(offset);
      int32_t n = archive.Read(window.data(), kScanWindow);
      if (n <= 0) break;
      const uint8_t* w = window.data();
      for (int32_t i = 0; i + kScanOverlap < n; ++i) {
        if (i + kNewHeaderSize <= n && w[i + 2] == uint8_t(BlockType::DataHeader) &&
            std::memcmp(w + i + 34, kNewTag, 8) == 0 &&
            LoadLe16(w + i) == static_cast<uint16_t>(~Crc32Update(0xFFFFFFFFu, w + i + 2, kNewHeaderSize - 2))) {
          parity = LoadLe32(w + i + 42);
          sectors = LoadLe64(w + i + 46);
          oldForm = false;
          archive.CurrentBlockOffset = offset + i;
          break;
        }
        if (i + kOldHeaderSize <= n && w[i + 2] == uint8_t(BlockType::OldRecovery) &&
            std::memcmp(w + i + 18, kOldTag, 8) == 0 &&
            LoadLe16(w + i) == static_cast<uint16_t>(~Crc32Update(0xFFFFFFFFu, w + i + 2, kOldHeaderSize - 2))) {
          parity = LoadLe16(w + i + 12);
          sectors = LoadLe32(w + i + 14);
          oldForm = true;
          archive.CurrentBlockOffset = offset + i;
          break;
        }
      }
      if (n < kScanWindow) break;
    }
    if (archive.CurrentBlockOffset == 0) {
      archive.Seek(0);
      ConsolePrint("%s", MessageText("\nData recovery record not found"));
      return 0;
    }
  }
  ConsolePrint("%s", MessageText("\nData recovery record found"));
  // A damaged record could name absurd counts: keep them to what the file holds.
  int64_t protectedBytes = archive.CurrentBlockOffset;
  if (parity == 0 || parity > kMaxParitySectors) parity = 1;
  int64_t table = protectedBytes + RecordHeaderBytes(archive, oldForm);
  int64_t fileLength = archive.Length();
  if (sectors > static_cast<uint64_t>(fileLength)) sectors = static_cast<uint64_t>(fileLength);
  int64_t paritySectorsAt = table + 2 * static_cast<int64_t>(sectors);

  GrowBuffer<int64_t> positions;
  GrowBuffer<int32_t> displacements;
  FindShiftedRegions(archive, positions, displacements, table, protectedBytes);

  // One pass over the protected bytes with the given shifts: the parity
  // is summed, then every sector checked and mended; with `write` the
  // copy is written and each damaged sector reported. The sectors lost.
  std::vector<std::pair<uint32_t, uint16_t>> tableFixes;
  auto mend = [&](const GrowBuffer<int64_t>& shiftAt, const GrowBuffer<int32_t>& shiftBy, bool write) {
    std::vector<uint8_t> accumulator(static_cast<size_t>(parity) * kSectorSize, 0);
    uint8_t sector[kSectorSize];
    archive.Seek(0);
    int64_t available = protectedBytes;
    uint32_t slot = 0;
    int32_t shiftIndex = 0;
    while (available > 0) {
      IdleHook();
      ApplyDueShift(archive, shiftAt, shiftBy, shiftIndex, available);
      if (available <= 0) break;
      ReadSectorBounded(archive, sector, kSectorSize, &available, true);
      uint8_t* p = &accumulator[static_cast<size_t>(slot) * kSectorSize];
      for (int32_t i = 0; i < kSectorSize; ++i) p[i] ^= sector[i];
      if (++slot == parity) slot = 0;
    }
    archive.Seek(paritySectorsAt);
    for (uint32_t k = 0; k < parity; ++k) {
      int32_t got = archive.Read(sector, kSectorSize);
      if (got < kSectorSize) std::memset(sector + (got > 0 ? got : 0), 0, static_cast<size_t>(kSectorSize - (got > 0 ? got : 0)));
      uint8_t* p = &accumulator[static_cast<size_t>(k) * kSectorSize];
      for (int32_t i = 0; i < kSectorSize; ++i) p[i] ^= sector[i];
    }

    archive.Seek(0);
    int64_t checksumAt = table;
    available = protectedBytes;
    int32_t lost = 0;
    uint32_t sectorNumber = 0;
    tableFixes.clear();
    slot = 0;
    shiftIndex = 0;
    while (available > 0) {
      IdleHook();
      ApplyDueShift(archive, shiftAt, shiftBy, shiftIndex, available);
      if (available <= 0) break;
      int32_t got = ReadSectorBounded(archive, sector, kSectorSize, &available, true);
      if (write) output.Write(sector, got);
      uint16_t c = SectorChecksum(sector);
      uint16_t stored = StoredChecksumAt(archive, checksumAt);
      checksumAt += 2;
      if (c != stored) {
        if (write)
          ConsolePrint(MessageText("\nSector %ld (offsets %lX...%lX) damaged"), static_cast<long>(sectorNumber),
                       static_cast<unsigned long>(sectorNumber) * kSectorSize,
                       static_cast<unsigned long>(sectorNumber + 1) * kSectorSize);
        const uint8_t* fix = &accumulator[static_cast<size_t>(slot) * kSectorSize];
        // Parity that agrees with the sector as it stands: the damage is in
        // the checksum stored for it, which the copy's table gets anew.
        bool parityAgrees = true;
        for (int32_t i = 0; i < kSectorSize && parityAgrees; ++i) parityAgrees = fix[i] == 0;
        if (parityAgrees) {
          tableFixes.push_back({sectorNumber, c});
          if (write) ConsolePrint("%s", MessageText(" - data recovered"));
          ++sectorNumber;
          if (++slot == parity) slot = 0;
          continue;
        }
        uint8_t copy[kSectorSize], trial[kSectorSize];
        std::memcpy(copy, sector, kSectorSize);
        for (int32_t i = 0; i < kSectorSize; ++i) trial[i] = copy[i] ^ fix[i];
        bool mended = SectorChecksum(trial) == stored;
        // Then the correction applied to the first 1, 2, ... bytes, and to
        // the last 1, 2, ... bytes: the damage may cover only part of it.
        for (int direction = 0; direction < 2 && !mended; ++direction) {
          std::memcpy(trial, copy, kSectorSize);
          for (int32_t n = 0; n < kSectorSize && !mended; ++n) {
            int32_t i = direction == 0 ? n : kSectorSize - 1 - n;
            trial[i] ^= fix[i];
            mended = SectorChecksum(trial) == stored;
          }
        }
        if (mended && write) {
          output.Seek(-got, kSeekCur);
          output.Write(trial, got);
          ConsolePrint("%s", MessageText(" - data recovered"));
        } else if (!mended) {
          if (write) ConsolePrint("%s", MessageText(" - cannot recover data"));
          ++lost;
        }
      }
      ++sectorNumber;
      if (++slot == parity) slot = 0;
    }
    return lost;
  };
  int32_t lost = 0;
  if (positions.Count == 0) {
    lost = mend(positions, displacements, true);
  } else {
    // Near the record a 16-bit checksum is matched without confirmation and
    // can take damage for a shift: the reading that loses fewer sectors
    // wins, the shifts when both lose as many.
    GrowBuffer<int64_t> noPositions;
    GrowBuffer<int32_t> noDisplacements;
    bool shifted = mend(positions, displacements, false) <= mend(noPositions, noDisplacements, false);
    lost = shifted ? mend(positions, displacements, true) : mend(noPositions, noDisplacements, true);
  }
  archive.Seek(protectedBytes);
  int64_t copiedTable = output.Tell() + RecordHeaderBytes(archive, oldForm);
  archive.CopyTo(output, kCopyToEnd);
  int64_t copiedEnd = output.Tell();
  for (const auto& entry : tableFixes) {
    int64_t at = copiedTable + 2 * int64_t(entry.first);
    if (at + 2 > copiedEnd) continue;  // a cut record: the tail check says so
    uint8_t bytes[2] = {uint8_t(entry.second), uint8_t(entry.second >> 8)};
    output.Seek(at);
    output.Write(bytes, 2);
  }
  output.Seek(0, kSeekEnd);
  bool tailWhole = !recognised || TailBlocksWhole(archive, protectedBytes);
  archive.Seek(0);
  return lost == 0 && tailWhole ? 2 : 1;
}

void InstallRecoveryWriters() {
  TrailerWriters.RecoverySectorsFor = [](int32_t value, int64_t size) {
    return static_cast<int32_t>(RecoverySectorsFor(value, size));
  };
  TrailerWriters.AddRecoveryRecord = AddRecoveryRecord;
  TrailerWriters.RecordMatchesArchive = RecordMatchesArchive;
}
