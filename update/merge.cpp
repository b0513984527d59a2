// Merging the blocks of an old archive into the add-file list: every block
// gets a decision (copy, keep, replace, delete, drop).
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/name_list.h"
#include "base/path.h"
#include "format/archive.h"
#include "update/archive_updater.h"

// Its names (version suffix cut off) lie in a NameList beside the records,
// in the same order, so that a file costs no strings of its own.
struct ArchiveUpdater::ArchivedFile {
  int64_t Position;
  uint64_t UnpackedSize;
  uint32_t ModTime;
  AddFileState State;
  bool IsDirectory;
};

namespace {

enum class BlockKind { File, Attached, Copied, Dropped };

// A block of the old archive, decided once every file header is known.
struct OldBlock {
  BlockKind Kind;
  int64_t Position;
  bool Comment;  // an attached file comment
};

// Whether the archived name, which equals the found file's stored name but
// for case, reaches that same file on disk (a case-insensitive mount): the
// found path with its stored tail spelled as the archive spells it.
bool ArchivedNameReachesFile(const CommandOptions* options, const AddFileEntry& found, const char* stored,
                             const char* archived) {
  char path[kNameBufferSize];
  if (options->ExcludePaths == kFullPaths) {
    ExpandToCanonicalPath(EmptyIfNull(found.Name), path);
  } else {
    CopyText(path, EmptyIfNull(found.Name), kNameBufferSize);
    DropDotComponents(path);
  }
  char prefixText[kNameBufferSize];
  MakeStoredPrefix(options, prefixText);
  size_t prefix = std::strlen(prefixText);
  size_t storedLength = std::strlen(stored), pathLength = std::strlen(path);
  if (storedLength < prefix || std::strlen(archived) != storedLength) return false;
  // The -ap folder lies on no disk: an entry under it in another case was
  // stored with another prefix, from whatever file, and is another entry.
  if (std::strncmp(stored, archived, prefix) != 0) return false;
  size_t tail = storedLength - prefix;
  if (tail > pathLength) return false;
  char* pathTail = path + (pathLength - tail);
  for (size_t i = 0; i < tail; ++i) {
    char p = pathTail[i] == '/' ? '\\' : pathTail[i];
    if (p != stored[prefix + i]) return false;
  }
  char twin[kNameBufferSize];
  CopyText(twin, path, kNameBufferSize);
  for (size_t i = 0; i < tail; ++i) {
    char c = archived[prefix + i];
    twin[pathLength - tail + i] = c == '\\' ? '/' : c;
  }
  return SameFileOnDisk(path, twin);
}

}  // namespace

void ArchiveUpdater::MergeArchivedEntries(Archive& oldArchive, AddFileList& list, bool* repackAll) {
  list.SortByStoredName();
  // Chunked: an archive of many files grows them without copies that would
  // hold the records twice.
  std::deque<OldBlock> blocks;
  std::deque<ArchivedFile> files;
  NameList fileNames;
  // Every block up to the end block is read whole, or the update stops:
  // new entries then go before the end, never behind it.
  while (oldArchive.ReadBlockToRewrite()) {
    BlockType type = oldArchive.Prefix.Type;
    bool attached = type == BlockType::OldSubheader ||
                    (type == BlockType::DataHeader && (oldArchive.DataHead.Flags & EntryFlag::Attached));
    OldBlock block = {BlockKind::Copied, oldArchive.CurrentBlockOffset, false};
    if (attached) {
      block.Kind = BlockKind::Attached;
      block.Comment = type == BlockType::DataHeader && (oldArchive.DataHead.Attributes & kFileCommentAttr);
    } else if (type == BlockType::File) {
      const EntryHead& head = oldArchive.FileHead;
      if (!oldArchive.HeadsEncrypted && (head.Flags & EntryFlag::Encrypted) && Options->EncryptHeaders &&
          Options->Password[0] != 0) {
        PrintAndLogError(oldArchive.Name(), "%s", MessageText("\nCannot encrypt archive already contained encrypted files"));
        ErrState.Raise(kExitFatal);
      }
      if (head.NeededVersion <= 28 && head.Method != '0') *repackAll = true;
      char name[kNameBufferSize];
      WideChar wideName[kNameBufferSize];
      CopyText(name, head.Name, kNameBufferSize);
      bool hasWide = (head.Flags & EntryFlag::WideName) && head.WideName[0] != 0;
      CopyWide(wideName, hasWide ? head.WideName : u"", kNameBufferSize);
      if (head.Flags & EntryFlag::Versioned) SplitVersionSuffix(name, hasWide ? wideName : nullptr, true);
      fileNames.AddPair(name, wideName);
      files.push_back({oldArchive.CurrentBlockOffset, static_cast<uint64_t>(head.FullUnpackedSize), head.ModTime,
                       KeepArchived, oldArchive.EntryIsDirectory()});
      block.Kind = BlockKind::File;
    } else if (oldArchive.Prefix.Flags & BlockFlag::DropOnChange) {
      block.Kind = BlockKind::Dropped;
    }
    blocks.push_back(block);
    oldArchive.SkipBlock();
  }

  // Exact names first, over the whole archive. An archived name equal to a
  // found one only without regard to case is another file on this host; it
  // takes a found file only when no archived name is that file's exactly
  // and both names reach the one file on disk.
  std::vector<bool> matched(files.size(), false);
  std::vector<bool> takenExactly(static_cast<size_t>(list.Count), false);
  const char* name = nullptr;
  const WideChar* wideName = nullptr;
  fileNames.ResetCursor();
  for (size_t i = 0; i < files.size(); ++i) {
    fileNames.Next(&name, &wideName);  // one item per file, in step
    matched[i] = MatchArchivedFile(files[i], name, wideName, list, false, takenExactly);
  }
  fileNames.ResetCursor();
  for (size_t i = 0; i < files.size(); ++i) {
    fileNames.Next(&name, &wideName);
    if (matched[i] || MatchArchivedFile(files[i], name, wideName, list, true, takenExactly)) continue;
    AddFileEntry kept = {};
    kept.State = Options->Synchronize ? DeleteArchived : KeepArchived;
    kept.ArchivedPosition = files[i].Position;
    list.Add(kept);
    files[i].State = kept.State;
  }
  if (MaxVersionCount > 0) RefuseVersionsPastTheLimit(list, oldArchive.Name());

  AddFileState lastState = Dropped;
  size_t nextFile = 0;
  for (const OldBlock& block : blocks) {
    AddFileEntry entry = {};
    entry.ArchivedPosition = block.Position;
    entry.State = CopyBlock;
    switch (block.Kind) {
      case BlockKind::Attached: {
        // Blocks attached to a file follow it; a replaced file keeps its
        // comment but not the extended attributes of its old copy.
        bool keep = lastState == Replace ? block.Comment : lastState != DeleteArchived;
        if (keep) list.Add(entry);
        break;
      }
      case BlockKind::File: {
        const ArchivedFile& file = files[nextFile++];
        if (file.State == Replace || file.State == DeleteArchived) *repackAll = true;
        else KeptUnpackedTotal += file.UnpackedSize;
        lastState = file.State;
        break;
      }
      case BlockKind::Dropped:
        lastState = DeleteArchived;
        break;
      case BlockKind::Copied:
        list.Add(entry);
        lastState = CopyBlock;
        break;
    }
  }
}

namespace {

// The found file is not added and its archived copies keep the names they
// have: no version of them is renumbered.
void KeepVersionsAsArchived(AddFileList& list, int32_t candidateIndex) {
  AddFileEntry& candidate = list.At(candidateIndex);
  candidate.State = Unchanged;
  candidate.Version = 0;
  int32_t link = candidateIndex + 1;
  for (int32_t i = 0; i < list.Count; ++i) {
    AddFileEntry& e = list.At(i);
    if (e.State == KeepArchived && e.Group == link) {
      e.Version = 0;
      e.Group = 0;
    }
  }
}

}  // namespace

void ArchiveUpdater::RefuseVersionsPastTheLimit(AddFileList& list, const char* archiveName) {
  for (int32_t i = 0; i < list.Count; ++i) {
    AddFileEntry& candidate = list.At(i);
    if (candidate.Version == 0 || candidate.State == KeepArchived || candidate.Name == nullptr) continue;
    char stored[kNameBufferSize];
    WideChar storedW[kNameBufferSize];
    MakeStoredName(Options, candidate, stored, storedW);
    // Its archived copies are to be named "<name>;<number>".
    char suffix[kVersionSuffixSize];
    MakeVersionSuffix(candidate.Version, MaxVersionCount, suffix);
    if (std::strlen(stored) + std::strlen(suffix) < static_cast<size_t>(kNameBufferSize)) continue;
    // Cut, the versions would lose their numbers and share one name.
    std::string wanted = std::string(stored) + ";" + std::to_string(candidate.Version);
    ReportPathTooLong(archiveName, wanted.c_str());
    ErrState.MergeExitCode(kExitWarning);
    KeepVersionsAsArchived(list, i);
  }
}

bool ArchiveUpdater::MatchArchivedFile(ArchivedFile& file, const char* name, const WideChar* wideName,
                                       AddFileList& list, bool loosePass, std::vector<bool>& takenExactly) {
  bool hasWide = wideName != nullptr;
  int32_t first = 0, end = 0;
  int32_t match = -1;
  if (list.FindStoredName(name, &first, &end)) {
    char stored[kNameBufferSize];
    WideChar storedW[kNameBufferSize];
    for (int32_t i = first; i < end && match < 0; ++i) {
      AddFileEntry& candidate = list.At(i);
      if (candidate.State != Unchanged && candidate.State != AddNew) continue;
      if (loosePass && takenExactly[static_cast<size_t>(i)]) continue;
      MakeStoredName(Options, candidate, stored, storedW);
      bool wide = hasWide && storedW[0] != 0;
      bool equal = loosePass ? (wide ? WideCompareNoCase(wideName, storedW) == 0 : CaseFoldCompare(name, stored) == 0) &&
                                   ArchivedNameReachesFile(Options, candidate, stored, name)
                             : (wide ? WideCompare(wideName, storedW) == 0 : std::strcmp(name, stored) == 0);
      if (equal) match = i;
    }
  }
  if (match < 0) return false;
  if (!loosePass) takenExactly[static_cast<size_t>(match)] = true;
  list.At(match).ArchivedPosition = file.Position;
  AddFileEntry& candidate = list.At(match);
  int32_t link = match + 1;
  bool upToDate = (Options->Freshen || Options->UpdateOnly) && candidate.DosTime <= file.ModTime;
  bool bothDirs = (candidate.Attributes & 0x10) && file.IsDirectory;
  if (Options->FileVersion == 0 || bothDirs) {
    candidate.State = upToDate ? KeepArchived : Replace;
    file.State = candidate.State;
    return true;
  }
  if (upToDate) {
    if (candidate.State != Unchanged) KeepVersionsAsArchived(list, match);
  } else {
    candidate.Version += 1;
  }
  if (candidate.Version > MaxVersionCount) MaxVersionCount = candidate.Version;
  AddFileEntry version = candidate;
  version.Name = nullptr;
  version.WideName = nullptr;
  version.State = KeepArchived;
  version.Group = upToDate ? 0 : link;
  file.State = candidate.State;
  list.Add(version);  // may move the entries: `candidate` is not used after this
  return true;
}
