// Merging the blocks of an old archive into the add-file list: every block
// gets a decision (copy, keep, replace, delete, drop).
#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/path.h"
#include "format/archive.h"
#include "update/archive_updater.h"

void ArchiveUpdater::MergeArchivedEntries(Archive& oldArchive, AddFileList& list, bool* repackAll) {
  list.SortByStoredName();
  AddFileState lastState = Dropped;
  // Every block up to the end block is read whole, or the update stops:
  // new entries then go before the end, never behind it.
  while (oldArchive.ReadBlockToRewrite()) {
    BlockType type = oldArchive.Prefix.Type;
    bool attached = type == BlockType::OldSubheader ||
                    (type == BlockType::DataHeader && (oldArchive.DataHead.Flags & EntryFlag::Attached));
    AddFileEntry entry = {};
    entry.ArchivedPosition = oldArchive.CurrentBlockOffset;
    if (attached) {
      bool keep = true;
      if (lastState == DeleteArchived) keep = false;
      else if (lastState == Replace)
        keep = type == BlockType::DataHeader && (oldArchive.DataHead.Attributes & kFileCommentAttr);
      if (keep) {
        entry.State = CopyBlock;
        list.Add(entry);
      }
    } else if (type == BlockType::File) {
      if (!oldArchive.HeadsEncrypted && (oldArchive.FileHead.Flags & EntryFlag::Encrypted) && Options->EncryptHeaders &&
          Options->Password[0] != 0) {
        PrintAndLogError(oldArchive.Name(), "%s", MessageText("\nCannot encrypt archive already contained encrypted files"));
        ErrState.Raise(2);
      }
      if (oldArchive.FileHead.NeededVersion <= 28 && oldArchive.FileHead.Method != '0') *repackAll = true;
      AddFileState state = MatchArchivedFile(oldArchive, list);
      if (state == Replace || state == DeleteArchived) *repackAll = true;
      else KeptUnpackedTotal += static_cast<uint64_t>(oldArchive.FileHead.FullUnpackedSize);
      lastState = state;
    } else if (oldArchive.Prefix.Flags & BlockFlag::DropOnChange) {
      lastState = DeleteArchived;
    } else {
      entry.State = CopyBlock;
      list.Add(entry);
      lastState = CopyBlock;
    }
    oldArchive.SkipBlock();
  }
}

AddFileState ArchiveUpdater::MatchArchivedFile(Archive& oldArchive, AddFileList& list) {
  const EntryHead& head = oldArchive.FileHead;
  char name[kNameBufferSize];
  WideChar wideName[kNameBufferSize];
  CopyText(name, head.Name, kNameBufferSize);
  bool hasWide = (head.Flags & EntryFlag::WideName) && head.WideName[0] != 0;
  CopyWide(wideName, hasWide ? head.WideName : u"", kNameBufferSize);
  if (head.Flags & EntryFlag::Versioned) SplitVersionSuffix(name, hasWide ? wideName : nullptr, true);

  int32_t first = 0, end = 0;
  int32_t match = -1;
  if (list.FindStoredName(name, &first, &end)) {
    char stored[kNameBufferSize];
    WideChar storedW[kNameBufferSize];
    // A candidate whose name is equal exactly wins over one equal only
    // without regard to case: on this host those are different files.
    int32_t looseMatch = -1;
    for (int32_t i = first; i < end && match < 0; ++i) {
      AddFileEntry& candidate = list.At(i);
      if (candidate.State != Unchanged && candidate.State != AddNew) continue;
      MakeStoredName(Options, candidate, stored, storedW);
      bool wide = hasWide && storedW[0] != 0;
      if (wide ? WideCompare(wideName, storedW) == 0 : std::strcmp(name, stored) == 0) {
        match = i;
      } else if (looseMatch < 0 &&
                 (wide ? WideCompareNoCase(wideName, storedW) == 0 : CaseFoldCompare(name, stored) == 0)) {
        looseMatch = i;
      }
    }
    if (match < 0) match = looseMatch;
    if (match >= 0) list.At(match).ArchivedPosition = oldArchive.CurrentBlockOffset;
  }
  if (match < 0) {
    AddFileEntry kept = {};
    kept.State = Options->Synchronize ? DeleteArchived : KeepArchived;
    kept.ArchivedPosition = oldArchive.CurrentBlockOffset;
    list.Add(kept);
    return kept.State;
  }
  AddFileEntry& candidate = list.At(match);
  int32_t link = match + 1;
  bool upToDate = (Options->Freshen || Options->UpdateOnly) && candidate.DosTime <= head.ModTime;
  bool bothDirs = (candidate.Attributes & 0x10) && oldArchive.EntryIsDirectory();
  if (Options->FileVersion == 0 || bothDirs) {
    candidate.State = upToDate ? KeepArchived : Replace;
    return candidate.State;
  }
  if (upToDate) {
    if (candidate.State != Unchanged) {
      candidate.State = Unchanged;
      candidate.Version = 0;
      for (int32_t i = 0; i < list.Count; ++i) {
        AddFileEntry& e = list.At(i);
        if (e.State == KeepArchived && e.Group == link) {
          e.Version = 0;
          e.Group = 0;
        }
      }
    }
  } else {
    candidate.Version += 1;
  }
  if (candidate.Version > MaxVersionCount) MaxVersionCount = candidate.Version;
  AddFileEntry version = candidate;
  version.Name = nullptr;
  version.WideName = nullptr;
  version.State = KeepArchived;
  version.Group = upToDate ? 0 : link;
  AddFileState result = candidate.State;
  list.Add(version);  // may move the entries: `candidate` is not used after this
  return result;
}
