#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "format/archive.h"
#include "format/entry_selection.h"
#include "update/archive_edit.h"

namespace {

constexpr int32_t kRenameMaxName = 1023;
constexpr int32_t kRenameMaxWithRest = 1022;
// Typed names and new names are held in room beyond the longest name, so
// that one too long is seen whole and refused, never cut to fit.
constexpr int32_t kRenameScratch = 2 * kNameBufferSize;
// RefuseModify check bit: volumes may be changed.
constexpr int32_t kVolumesAllowed = 2;

// Opens an archive that may be changed (volumes too) and starts its
// temporary copy with the archive head; false, after saying why, when the
// archive is passed over.
bool BeginRewrite(Archive& archive, Archive& temp, const char* name, const WideChar* nameW) {
  ConsolePrint(MessageText("\n\nProcessing archive %s"), GuardedName(name));
  if (!archive.OpenToChange(name, nameW[0] ? nameW : nullptr) || !archive.MayChange(kVolumesAllowed)) return false;
  temp.TakeHeadEncryptionAsked();
  temp.IsSolid = archive.IsSolid;
  temp.CreateTempArchive(name);
  temp.CopyArchiveHead(archive, true, nullptr);
  return true;
}

// The names the rewritten archive will hold. A rename may not give an
// entry a name another one has or gets: extraction would keep one of them
// and lose the other's data. Nor may a file take a name that other entries
// lie in, or an entry be put inside a file: a folder and a file of one name
// cannot both be extracted. Names an archive held so before stay as they are.
class EntryNames {
 public:
  explicit EntryNames(const char* archiveName) : archiveName_(archiveName) {}

  // False, after saying why, when the entry's new name is taken.
  bool Take(const EntryHead& head, const std::string& oldName, bool isFolder) {
    WideChar wide[kNameBufferSize];
    bool hasWide = (head.Flags & EntryFlag::WideName) && head.WideName[0] != 0;
    std::u16string key = WideNameOrConverted(head.Name, hasWide ? head.WideName : nullptr, wide);
    Holder self{oldName, head.Name, isFolder};
    auto found = names_.find(key);
    if (found != names_.end()) return Clash(self, found->second, "another entry has that name");
    names_.emplace(key, self);
    if (!oldName.empty()) renamed_.insert(key);
    return true;
  }

  // Once every entry is taken: false, after saying why, when a file would
  // hold other entries. Those lie just after it in name order ('\\' after
  // the file's name), so each file costs one search.
  bool NoFileHoldsEntries() {
    for (const auto& entry : names_) {
      const Holder& file = entry.second;
      if (file.isFolder) continue;
      std::u16string below = entry.first + u'\\';
      // Beside a file that keeps its name, only a renamed entry counts.
      if (file.renamedFrom.empty()) {
        auto inside = renamed_.lower_bound(below);
        if (inside != renamed_.end() && inside->compare(0, below.size(), below) == 0 &&
            !Clash(file, names_.at(*inside), kFileAndFolder))
          return false;
      } else {
        auto inside = names_.lower_bound(below);
        if (inside != names_.end() && inside->first.compare(0, below.size(), below) == 0 &&
            !Clash(file, inside->second, kFileAndFolder))
          return false;
      }
    }
    return true;
  }

 private:
  struct Holder {
    std::string renamedFrom;  // empty while the entry keeps its name
    std::string name;
    bool isFolder;
  };
  static constexpr const char* kFileAndFolder = "a file and a folder would have one name";

  // A clash between names the archive already held is left alone.
  bool Clash(const Holder& self, const Holder& other, const char* why) {
    if (self.renamedFrom.empty() && other.renamedFrom.empty()) return true;
    const Holder& renamed = self.renamedFrom.empty() ? other : self;
    PrintAndLogError(archiveName_, MessageText("\nERROR: Cannot rename %s to %s: %s"), GuardedName(renamed.renamedFrom.c_str()),
                     GuardedName(renamed.name.c_str()), MessageText(why));
    ErrState.MergeExitCode(kExitFatal);
    return false;
  }

  const char* archiveName_;
  std::map<std::u16string, Holder> names_;
  std::set<std::u16string> renamed_;  // the new names of renamed entries
};

bool HasHighUnit(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 32 || static_cast<unsigned char>(*s) > 127) return true;
  return false;
}

}  // namespace

namespace {

void MapNamePart(const char* source, const char* pattern, char* output, int32_t maxLength) {
  int32_t out = 0;
  const char* s = source;
  for (const char* p = pattern; *p != 0 && out < maxLength; ++p) {
    if (*p == '*') {
      while (*s != 0 && *s != p[1] && out < maxLength) output[out++] = *s++;
    } else if (*p == '?') {
      if (*s != 0) output[out++] = *s++;
    } else if (*p == '.') {
      output[out++] = '.';
      const char* dot = std::strchr(p + 1, '.') != nullptr ? std::strchr(s, '.') : std::strrchr(s, '.');
      s = dot != nullptr ? dot + 1 : s + std::strlen(s);
    } else {
      output[out++] = *p;
    }
  }
  output[out] = 0;
}

}  // namespace

void MapWildcardName(const char* source, const char* pattern, char* output, int32_t maxLength) {
  // A pattern with a folder of its own names the new folder; its name part
  // maps the source's name part. Mapped over the whole source, its folder
  // would be written again behind the pattern's ("s/*.bak" gave s/s\f.bak).
  const char* namePart = NamePartOf(pattern);
  char folder[kRenameScratch];
  CopyDirPart(pattern, folder, kRenameScratch);
  if (folder[0] == 0 || HasWildcards(folder)) {
    MapNamePart(source, pattern, output, maxLength);
    return;
  }
  int32_t folderLength = static_cast<int32_t>(std::strlen(folder));
  if (folderLength > maxLength) folderLength = maxLength;
  CopyText(output, folder, folderLength + 1);
  MapNamePart(NamePartOf(source), namePart, output + folderLength, maxLength - folderLength);
}

namespace {

// A pair that keeps its folder as typed ("S/*.txt" "S/*.bak") leaves each
// entry in the folder it is in, spelt as the archive spells it: a name the
// pair matched in another case is not moved into a new folder.
void KeepFolderAsArchived(const char* source, const char* oldPattern, const char* newPattern, char* newName) {
  char oldFolder[kRenameScratch], newFolder[kRenameScratch], sourceFolder[kNameBufferSize];
  CopyDirPart(oldPattern, oldFolder, kRenameScratch);
  CopyDirPart(newPattern, newFolder, kRenameScratch);
  CopyDirPart(source, sourceFolder, kNameBufferSize);
  size_t length = std::strlen(newFolder);
  if (length == 0 || std::strcmp(oldFolder, newFolder) != 0 || HasWildcards(newFolder) ||
      std::strlen(sourceFolder) != length || std::strlen(newName) < length)
    return;
  std::memcpy(newName, sourceFolder, length);
}

}  // namespace

void RenameInArchives(CommandOptions* options) {
  NameList oldNames, newNames;
  NameList* masks = options->FileMasks;
  masks->ResetCursor();
  char first[kRenameScratch], second[kRenameScratch];
  WideChar firstW[kRenameScratch], secondW[kRenameScratch];
  int32_t pairs = 0;
  while (masks->CopyNextPair(first, firstW, kRenameScratch)) {
    if (!masks->CopyNextPair(second, secondW, kRenameScratch)) break;
    oldNames.AddPair(first, firstW[0] ? firstW : nullptr);
    newNames.AddPair(second, secondW[0] ? secondW : nullptr);
    ++pairs;
  }
  if (pairs == 0) return;
  // Entries are matched against the old names.
  masks->Clear();
  oldNames.ResetCursor();
  while (oldNames.CopyNextPair(first, firstW, kRenameScratch)) masks->AddPair(first, firstW[0] ? firstW : nullptr);

  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  int32_t renamedInRun = 0;
  bool refusedInRun = false;
  while (options->NextArchiveName(name, nameW)) {
    Archive archive(options);
    Archive temp(options);
    archive.SelectEntriesFor(options);
    if (!BeginRewrite(archive, temp, name, nameW)) continue;
    int32_t renamed = 0;
    bool refused = false;
    EntryNames names(name);
    while (temp.CopyDataHeaders(archive, true, nullptr, nullptr)) {
      EntryHead& head = temp.FileHead;
      std::string oldName;  // empty while the entry keeps its name
      bool exact = false;
      bool folder = false;
      int32_t n = MatchFileArgs(options, head, &exact, PathMode::SameFolder);
      if (n == 0) {
        n = MatchFileArgs(options, head, &exact, PathMode::ItemOrInside);
        folder = n != 0;
      }
      char newPattern[kRenameScratch], oldPattern[kRenameScratch];
      if (n > 0 && newNames.CopyAt(newPattern, nullptr, kRenameScratch, n - 1) && newPattern[0] != 0 &&
          oldNames.CopyAt(oldPattern, nullptr, kRenameScratch, n - 1)) {
        // The other parts of a split entry lie in other volumes, which this
        // rewrite does not touch: renaming one part would break the set.
        if (head.Flags & (EntryFlag::ContinuesInNext | EntryFlag::ContinuedFromPrev)) {
          PrintAndLogError(name, MessageText("\nERROR: Cannot rename %s: it continues in another volume"), GuardedName(head.Name));
          ErrState.MergeExitCode(kExitFatal);
          refused = true;
          break;
        }
        char cut[kNameBufferSize];
        CopyText(cut, head.Name, kNameBufferSize);
        const char* rest = nullptr;
        size_t oldLength = std::strlen(oldPattern);
        if (folder && std::strlen(cut) > oldLength && IsSeparator(cut[oldLength])) {
          rest = head.Name + oldLength + 1;
          cut[oldLength] = 0;
        }
        char newName[kRenameScratch];
        MapWildcardName(cut, newPattern, newName, kRenameScratch - 1);
        UseArchiveSeparators(newName);
        KeepFolderAsArchived(cut, oldPattern, newPattern, newName);
        size_t newLength = std::strlen(newName);
        size_t limit = kRenameMaxName;
        if (rest != nullptr) {
          newLength += 1 + std::strlen(rest);
          limit = kRenameMaxWithRest;
        }
        if (newLength > limit) {
          // Cut to fit, the name would be another entry's or no one's: the
          // archive keeps every name it had.
          std::string wanted = std::string(newName) + (rest != nullptr ? std::string("\\") + rest : "");
          ReportPathTooLong(name, wanted.c_str());
          ErrState.MergeExitCode(kExitFatal);
          refused = true;
          break;
        }
        // Nothing but dots and separators ("." or "/"): no file could be
        // extracted under that name, and the entry's data would be out of reach.
        char canonical[kNameBufferSize];
        MakeCanonicalName(newName, canonical);
        if (canonical[0] == 0) {
          PrintAndLogError(name, MessageText("\nERROR: Cannot rename %s to %s: the new name names no file"),
                           GuardedName(cut), GuardedName(newName));
          ErrState.MergeExitCode(kExitFatal);
          refused = true;
          break;
        }
        if (rest != nullptr) {
          AppendText(newName, "\\", kNameBufferSize);
          AppendText(newName, rest, kNameBufferSize);
        }
        if (HasHighUnit(newName)) {
          NarrowToWide(newName, head.WideName, kNameBufferSize);
          head.Flags |= EntryFlag::WideName;
        } else {
          head.WideName[0] = 0;
          head.Flags &= static_cast<uint16_t>(~EntryFlag::WideName);
        }
        ConsolePrint(MessageText("\nRenaming %s to %s"), GuardedName(cut), GuardedName(newName));
        oldName = head.Name;
        CopyText(head.Name, newName, kNameBufferSize);
        ++renamed;
      }
      if (!names.Take(head, oldName, temp.EntryIsDirectory())) {
        refused = true;
        break;
      }
      temp.SizeEntryHead();
      temp.EmitBlock(BlockType::File, &temp.FileHead);
      temp.CopyPackedData(archive);
      archive.SkipBlock();
    }
    // Nothing renamed here (a volume of a set, perhaps), or a rename
    // refused: this archive stays as it was.
    if (!refused && renamed > 0 && !names.NoFileHoldsEntries()) refused = true;
    if (refused || renamed == 0) {
      temp.Discard();
      refusedInRun = refusedInRun || refused;
      continue;
    }
    renamedInRun += renamed;
    temp.ReplaceOriginal(archive);
  }
  if (renamedInRun == 0) ErrState.MergeExitCode(kExitWarning);
  // A refused rename left its archive as it was: the run did not get done.
  if (!refusedInRun) ConsolePrint("%s", MessageText("\nDone"));
}

void RewriteArchives(CommandOptions* options) {
  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  while (options->NextArchiveName(name, nameW)) {
    Archive archive(options);
    Archive temp(options);
    if (!BeginRewrite(archive, temp, name, nameW)) continue;
    temp.CopyRemainingEntries(archive);
    temp.ReplaceOriginal(archive);
  }
  ConsolePrint("%s", MessageText("\nDone"));
}
