/*
 * Prints the contents of each archive named on the command line from its headers.
 * PrintArchiveListing opens an archive, reads it block by block and hands matching files to
 * PrintListEntry and the headers that follow them to the note printers, then prints a footer and
 * may go on with the next volume in the same Archive object. The printers use what ReadBlock last
 * left in that object, so they must run before the next block is read. One flag, headerShown, ties
 * the entries to the footer: it is set with the column heading, and without it there are no
 * totals.
 */
#include "extract/listing.h"

#include <cstring>
#include <memory>

#include "base/options.h"
#include "base/console.h"
#include "base/date_time.h"
#include "base/error_state.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "format/archive.h"
#include "format/entry_selection.h"
#include "extract/extractor.h"
#include "format/volumes.h"

namespace {

constexpr int kRuleWidth = 79;
constexpr int kHostNameCount = 10;
constexpr int kDateBufferSize = 32;
constexpr int32_t kMaxLinkTarget = 1023;
constexpr int32_t kMaxStreamName = 1023;
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixDirectory = 0x4000;
constexpr uint32_t kUnixLink = 0xA000;

// Indexed by the host number stored in the entry, so the order must not change; the empty names
// fill the table up to its count.
const char* const kHostNames[kHostNameCount] = {"DOS",  "OS/2", "Win95/NT", "Unix", "MacOS",
                                                "BeOS", "WinCE", "",        "",     ""};

// Hosts 10 and above have no name.
const char* HostNameOf(uint32_t host) { return host < kHostNameCount ? kHostNames[host] : ""; }

void PrintRule() {
  for (int i = 0; i < kRuleWidth; ++i) ConsolePrint("-");
}

void PrintTotals(uint32_t count, uint64_t unpacked, uint64_t packed) {
  char unpackedText[kDecimal64BufferSize];
  char packedText[kDecimal64BufferSize];
  Uint64ToDecimal(unpacked, unpackedText);
  Uint64ToDecimal(packed, packedText);
  ConsolePrint("\n%5lu %16s %8s %3d%%\n", static_cast<unsigned long>(count), unpackedText, packedText,
               PercentOf(int64_t(packed), int64_t(unpacked)));
}

}  // namespace

// Both layouts fill ten columns, which keeps the CRC column in place. For a Unix host the value is
// the file mode: 0x81ED prints as -rwxr-xr-x.
void PrintAttributes(uint32_t a, uint32_t host) {
  switch (host) {
    case HostSystem::Dos:
    case HostSystem::Os2:
    case HostSystem::Win32:
    case HostSystem::MacOs:
      ConsolePrint("  %c%c%c%c%c%c  ", (a & 0x08) ? 'V' : '.', (a & 0x10) ? 'D' : '.',
                   (a & 0x01) ? 'R' : '.', (a & 0x02) ? 'H' : '.', (a & 0x04) ? 'S' : '.',
                   (a & 0x20) ? 'A' : '.');
      break;
    case HostSystem::Unix:
    case HostSystem::BeOs: {
      uint32_t type = a & kUnixTypeMask;
      char typeChar = type == kUnixDirectory ? 'd' : (type == kUnixLink ? 'l' : '-');
      // The set-user-ID bit shares the column of the execute bit: 0x800 with 0x40 gives 's', 0x800
      // alone gives 'S'. The group column does the same with 0x400 and 0x08.
      char ownerExec = (a & 0x800) ? ((a & 0x40) ? 's' : 'S') : ((a & 0x40) ? 'x' : '-');
      char groupExec = (a & 0x400) ? ((a & 0x08) ? 's' : 'S') : ((a & 0x08) ? 'x' : '-');
      ConsolePrint("%c", typeChar);
      ConsolePrint("%c%c%c%c%c%c%c%c%c", (a & 0x100) ? 'r' : '-', (a & 0x80) ? 'w' : '-', ownerExec,
                   (a & 0x20) ? 'r' : '-', (a & 0x10) ? 'w' : '-', groupExec, (a & 0x04) ? 'r' : '-',
                   (a & 0x02) ? 'w' : '-', (a & 0x01) ? 'x' : '-');
      break;
    }
    default:
      break;
  }
}

// The caller passes headerShown as false for each volume; the first entry printed then brings the
// heading with it. A bare listing returns before that and leaves the flag false.
void PrintListEntry(const EntryHead& entry, bool verbose, bool technical, bool* headerShown,
                    bool bare) {
  bool isDataHeader = entry.Type == BlockType::DataHeader;
  if (bare) {
    ConsolePrint("%s\n", GuardedName(verbose ? entry.Name : NamePartOf(entry.Name)));
    return;
  }
  if (!*headerShown) {
    ConsolePrint("%s", verbose ? MessageText("\nPathname/Comment\n            ")
                               : MessageText("\n Name       "));
    ConsolePrint("%s",
                 MessageText("      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n"));
    if (technical) ConsolePrint("%s", MessageText("               Host OS    Solid   Old\n"));
    PrintRule();
    *headerShown = true;
  }
  if (isDataHeader) ConsolePrint(MessageText("\nData header type: %s"), GuardedName(entry.Name));
  ConsolePrint("\n%c", (entry.Flags & EntryFlag::Encrypted) != 0 ? '*' : ' ');

  // Both forms end at the same column: the blank field of 13 on the second line stands for the
  // encryption mark and the 12 columns of a short name.
  if (verbose) {
    ConsolePrint("%s\n%12s ", GuardedName(entry.Name), "");
  } else {
    ConsolePrint("%s", GuardedPaddedName(NamePartOf(entry.Name), 12));
  }

  char unpackedText[kDecimal64BufferSize];
  char packedText[kDecimal64BufferSize];
  Uint64ToDecimal(uint64_t(entry.FullUnpackedSize), unpackedText);
  Uint64ToDecimal(uint64_t(entry.FullPackedSize), packedText);
  ConsolePrint(" %8s %8s ", unpackedText, packedText);

  // The arrows tell on which side the file goes on in another volume. They replace the ratio,
  // which would set one part's packed size against the size of the file.
  bool fromPrev = (entry.Flags & EntryFlag::ContinuedFromPrev) != 0;
  bool toNext = (entry.Flags & EntryFlag::ContinuesInNext) != 0;
  if (fromPrev && toNext)
    ConsolePrint(" <->");
  else if (fromPrev)
    ConsolePrint(" <--");
  else if (toNext)
    ConsolePrint(" -->");
  else
    ConsolePrint("%3d%%", PercentOf(entry.FullPackedSize, entry.FullUnpackedSize));

  char date[kDateBufferSize];
  entry.ModifiedTime.Format(date, false);
  ConsolePrint(" %s ", date);

  // A data header has no file attributes to show; this field takes the same ten columns.
  if (isDataHeader)
    ConsolePrint("  %c....B  ", (entry.Attributes & 0x80000000u) != 0 ? 'I' : '.');
  else
    PrintAttributes(entry.Attributes, entry.Host);

  ConsolePrint(" %8.8lX", static_cast<unsigned long>(entry.DataCrc));
  // The code counts up from 'a', so 3 prints as 'd'; a directory has no dictionary and gets a
  // blank.
  int dictCode = entry.DictCode();
  char dictChar = dictCode == kDirectoryDictCode ? ' ' : char('a' + dictCode);
  // The method is stored as a digit character and the version as ten times its number: '3' prints
  // as m3, 29 as 2.9.
  ConsolePrint(" m%d%c", entry.Method - '0', dictChar);
  ConsolePrint(" %d.%d", entry.NeededVersion / 10, entry.NeededVersion % 10);

  if (technical)
    ConsolePrint("\n%22s %8s %4s", HostNameOf(entry.Host),
                 MessageText((entry.Flags & EntryFlag::Solid) != 0 ? "Yes" : "No"),
                 MessageText((entry.Flags & EntryFlag::Versioned) != 0 ? "Yes" : "No"));
}

// The target of a Unix link is the entry's data, read from where ReadBlock left the file position.
// That moves the position, which does no harm because SkipBlock seeks to an absolute offset.
void PrintLinkTarget(Archive& archive) {
  const EntryHead& head = archive.FileHead;
  if (head.Host != HostSystem::Unix || (head.Attributes & kUnixTypeMask) != kUnixLink) return;
  char target[kMaxLinkTarget + 1];
  int32_t n = head.PackedSize < uint32_t(kMaxLinkTarget) ? int32_t(head.PackedSize) : kMaxLinkTarget;
  int32_t read = archive.Read(target, n);
  // A failed read counts as an empty target, since the result is the index of the terminator.
  if (read < 0) read = 0;
  target[read] = 0;
  ConsolePrint("\n%22s %s", "-->", GuardedName(target));
}

void PrintOldSubheaderNote(Archive& archive) {
  switch (archive.SubHead.Kind) {
    case SubheaderKind::Os2Ea:
      ConsolePrint("%s", MessageText("\n   OS/2 extended attributes"));
      break;
    case SubheaderKind::UnixOwner: {
      ConsolePrint(MessageText("\n   Unix Owner/Group data:    %s %s"),
                   GuardedPaddedName(archive.UnixOwner.OwnerName, 14),
                   GuardedPaddedName(archive.UnixOwner.GroupName, 14));
      break;
    }
    case SubheaderKind::MacInfo: {
      // Type and creator are four characters packed into a number, highest byte first: 0x54455854
      // prints as TEXT.
      uint32_t t = archive.MacInfo.FileType;
      uint32_t c = archive.MacInfo.Creator;
      ConsolePrint(MessageText("\n MacOS file type:  %c%c%c%c  ; "), char(t >> 24), char(t >> 16),
                   char(t >> 8), char(t));
      ConsolePrint(MessageText("file creator:  %c%c%c%c\n"), char(c >> 24), char(c >> 16), char(c >> 8),
                   char(c));
      break;
    }
    case SubheaderKind::BeOsEa:
      ConsolePrint("%s", MessageText("\n   BeOS extended attributes"));
      break;
    case SubheaderKind::NtfsAcl:
      ConsolePrint("%s", MessageText("\n   NTFS security data"));
      break;
    case SubheaderKind::NtfsStream:
      ConsolePrint(MessageText("\n   NTFS stream: %s"), GuardedName(archive.Stream.StreamName));
      break;
    default:
      ConsolePrint(MessageText("\n   Unknown subheader type: 0x%04x"), unsigned(archive.SubHead.Kind));
      break;
  }
}

void PrintDataHeaderNote(CommandOptions* cmd, Archive& archive, bool technical) {
  (void)technical;
  const EntryHead& head = archive.DataHead;
  // The note belongs to the volume in which the header begins, so a continued part adds none.
  if ((head.Flags & EntryFlag::ContinuedFromPrev) != 0) return;
  if (std::strcmp(head.Name, kCommentHeadName) == 0) {
    if (cmd->NoComments) return;
    GrowBuffer<uint8_t> text;
    int32_t length = archive.LoadDataHeaderComment(text);
    // A length beyond the buffer would make PrintComment read past its end; zero or less means
    // there is no text to show.
    if (length > 0 && length <= text.Count) {
      ConsolePrint("%s", MessageText("\nComment: "));
      PrintComment(reinterpret_cast<const char*>(text.Items), length);
    }
  } else if (std::strcmp(head.Name, kStreamHeadName) == 0) {
    // The name is kept as 16-bit units, low byte first: 3A 00 becomes 0x003A, a colon. An odd last
    // byte is dropped by the division.
    int32_t units = head.InlineBytes.Count / 2;
    if (units > kMaxStreamName) return;
    WideChar wide[kMaxStreamName + 1];
    char narrow[kMaxStreamName + 1];
    for (int32_t i = 0; i < units; ++i)
      wide[i] = WideChar(head.InlineBytes.Items[2 * i] | (head.InlineBytes.Items[2 * i + 1] << 8));
    wide[units] = 0;
    WideToNarrow(wide, narrow, kMaxStreamName + 1);
    narrow[kMaxStreamName] = 0;
    ConsolePrint("\n %s", GuardedName(narrow));
  }
}

void PrintArchiveListing(CommandOptions* cmd) {
  bool verbose = cmd->CommandText[0] == 'V';
  bool technical = cmd->CommandText[1] == 'T';
  bool bare = cmd->CommandText[1] == 'B';
  uint32_t listings = 0;
  uint32_t totalFiles = 0;
  uint64_t totalUnpacked = 0;
  uint64_t totalPacked = 0;
  bool skipVerification = false;

  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  while (cmd->NextArchiveName(name, nameW)) {
    std::unique_ptr<Archive> archive(new Archive(cmd));
    // Must come before Recognise, which records the name of the first volume for a selection that
    // is already set.
    archive->SelectEntriesFor(cmd);
    if (!archive->OpenReporting(name, nameW[0] != 0 ? nameW : nullptr)) continue;
    // True at first so that data headers ahead of any file are shown. It lives outside the volume
    // loop because a header at the start of a volume may belong to the last file of the one
    // before.
    bool lastFileMatched = true;
    for (;;) {
      uint32_t files = 0;
      uint64_t unpackedSum = 0;
      uint64_t packedSum = 0;
      bool headerShown = false;
      if (!archive->Recognise(true)) {
        // A wrong header password closes the archive after saying so.
        if (cmd->ArchiveNames->ItemCount < 2 && !bare && archive->IsOpen())
          ConsolePrint(MessageText("\n%s is not KEZ archive"), GuardedName(archive->Name()));
        archive->Close();
        break;
      }
      if (!bare) {
        archive->ShowComment();
        if (!skipVerification) VerifyAuthenticity(*archive, true);
        skipVerification = false;
        ConsolePrint("\n");
        if (archive->IsSolid) ConsolePrint("%s", MessageText("Solid "));
        if (archive->MarkerOffset != 0) ConsolePrint("%s", MessageText("SFX "));
        // The word takes a capital only when "Solid" does not stand before it: "Solid volume", but
        // "Volume".
        const char* word = archive->IsVolume ? (archive->IsSolid ? "volume" : "Volume")
                                             : (archive->IsSolid ? "archive" : "Archive");
        ConsolePrint("%s", MessageText(word));
        ConsolePrint(" %s\n", GuardedName(archive->Name()));
        if (technical) {
          if ((archive->MainHead.Flags & ArchiveFlag::HasRecovery) != 0)
            ConsolePrint("%s", MessageText("\nRecovery record is present\n"));
          if (archive->IsLocked) ConsolePrint("%s", MessageText("\nLock is present\n"));
        }
      }

      while (archive->ReadBlock() > 0) {
        // Needed for more than the stop: the call also notes whether the latest file continues in
        // another volume, and NextVolumeFollows answers from that after the loop.
        if (archive->BlockEndsArchive()) break;
        switch (archive->LastBlockType) {
          case BlockType::File: {
            EntryHead& head = archive->FileHead;
            // Converted before matching, so that the arguments are compared with the name as it
            // will be printed.
            ToHostCharset(head.Name, head.Name);
            lastFileMatched = MatchFileArgs(cmd, head, nullptr, PathMode::Subtree) != 0;
            if (lastFileMatched) {
              PrintListEntry(head, verbose, technical, &headerShown, bare);
              // A split file counts once, with its full size, where it begins, while each part
              // adds its packed size. A file of 1000 bytes packed as 300 and 200 in two volumes
              // gives 1 file, 1000 and 500 in the grand total.
              if ((head.Flags & EntryFlag::ContinuedFromPrev) == 0) {
                unpackedSum += uint64_t(head.FullUnpackedSize);
                files++;
              }
              packedSum += uint64_t(head.FullPackedSize);
              if (technical) PrintLinkTarget(*archive);
            }
            break;
          }
          case BlockType::OldSubheader:
            if (technical && lastFileMatched && !bare) PrintOldSubheaderNote(*archive);
            break;
          case BlockType::DataHeader:
            if (lastFileMatched && !bare) {
              if (technical) PrintListEntry(archive->DataHead, verbose, true, &headerShown, false);
              PrintDataHeaderNote(cmd, *archive, technical);
            }
            break;
          default:
            break;
        }
        // ReadBlock leaves the position behind the header; without this seek the file data would
        // be read as the next header.
        archive->SkipBlock();
      }

      if (!bare) {
        if (headerShown) {
          ConsolePrint("\n");
          PrintRule();
          PrintTotals(files, unpackedSum, packedSum);
          totalFiles += files;
          totalUnpacked += unpackedSum;
          totalPacked += packedSum;
        } else {
          ConsolePrint("%s", MessageText("  0 files\n"));
        }
      }
      // Volumes count one by one, so a single set of two volumes also ends with a grand total.
      listings++;

      bool nextVolume = cmd->VolumeSize != 0 && archive->NextVolumeFollows();
      // A bare listing shows names only: like the first volume, the next
      // one is opened without checking its signature.
      bool noAuthCheck = cmd->NoAuthCheck;
      if (bare) cmd->NoAuthCheck = true;
      bool opened = nextVolume && OpenNextVolume(archive.get(), nullptr, false, cmd->CommandText[0]);
      // Restored at once, because the same options serve the archives still to come.
      cmd->NoAuthCheck = noAuthCheck;
      if (opened) {
        // The signature is checked at the first volume only; the flag spares the next one and is
        // cleared again there.
        skipVerification = true;
        archive->Seek(0);
        continue;
      }
      // Reached after the last volume listed, to report the result of the check made at the first.
      // The archive may have been closed by then, hence the test.
      if (!bare && archive->IsOpen()) VerifyAuthenticity(*archive, false);
      break;
    }
  }

  if (listings >= 2 && !bare) PrintTotals(totalFiles, totalUnpacked, totalPacked);
}
