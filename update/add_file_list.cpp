#include "update/add_file_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/options.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/list_file.h"
#include "base/path.h"
#include "base/wildcard.h"

namespace {

constexpr uint32_t kDirectoryAttr = 0x10;

bool IsAdded(const AddFileEntry& e) { return e.State == AddNew || e.State == Replace; }

int SignOf(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The stored names of a list's entries, made once for a sort and kept end
// to end in one block: a list of many files must not cost a string per file,
// nor a sort two names per comparison.
class StoredNames {
 public:
  StoredNames(const CommandOptions* options, const AddFileEntry* entries, int32_t count)
      : at_(static_cast<size_t>(count)) {
    for (int32_t i = 0; i < count; ++i) {
      char stored[kNameBufferSize];
      MakeStoredName(options, entries[i], stored, nullptr);
      if (text_.size() > UINT32_MAX - kNameBufferSize) ErrState.FailOutOfMemory();
      at_[static_cast<size_t>(i)] = static_cast<uint32_t>(text_.size());
      text_.insert(text_.end(), stored, stored + std::strlen(stored) + 1);
    }
  }
  const char* operator[](int32_t i) const { return &text_[at_[static_cast<size_t>(i)]]; }

 private:
  std::vector<char> text_;
  std::vector<uint32_t> at_;
};

// The numbers 0 .. count - 1, to be sorted in place of the entries.
std::vector<int32_t> Identity(int32_t count) {
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  return order;
}

// entries[i] takes the entry order[i] names, in place, cycle by cycle
// (order is used up).
void ApplyOrder(AddFileEntry* entries, std::vector<int32_t>& order) {
  for (int32_t i = 0; i < static_cast<int32_t>(order.size()); ++i) {
    if (order[static_cast<size_t>(i)] == i) continue;
    const AddFileEntry held = entries[i];
    for (int32_t j = i;;) {
      int32_t from = order[static_cast<size_t>(j)];
      order[static_cast<size_t>(j)] = j;
      if (from == i) {
        entries[j] = held;
        break;
      }
      entries[j] = entries[from];
      j = from;
    }
  }
}

// Extension with its dot, or "" when the name part has none.
const char* SortExtension(const char* name) {
  const char* ext = ExtensionOf(NamePartOf(EmptyIfNull(name)));
  return ext != nullptr ? ext : "";
}

// The archive order as a strict weak ordering: dropped entries last,
// archived ones first in their old order, then new files in the order found
// or, for a solid archive, by group, extension, name part, size and name.
int CompareForArchive(const AddFileEntry& a, const AddFileEntry& b, bool solidOrder) {
  if (a.State == Dropped || b.State == Dropped) return (a.State == Dropped) - (b.State == Dropped);
  bool newA = a.State == AddNew, newB = b.State == AddNew;
  if (newA != newB) return newA ? 1 : -1;
  if (!newA) return SignOf(a.ArchivedPosition - b.ArchivedPosition);
  if (!solidOrder) return SignOf(int64_t(a.Order) - b.Order);
  if (a.Group != b.Group) return a.Group < b.Group ? -1 : 1;
  const char* extA = SortExtension(a.Name);
  const char* extB = SortExtension(b.Name);
  if ((*extA == 0) != (*extB == 0)) return *extA == 0 ? -1 : 1;
  if (int c = CaseFoldCompare(extA, extB)) return c;
  if (int c = CaseFoldCompare(NamePartOf(EmptyIfNull(a.Name)), NamePartOf(EmptyIfNull(b.Name)))) return c;
  if (a.Size != b.Size) return a.Size < b.Size ? -1 : 1;
  if (int c = CaseFoldCompare(EmptyIfNull(a.Name), EmptyIfNull(b.Name))) return c;
  return SignOf(int64_t(a.Order) - b.Order);
}

// Moves every new directory behind the last of the new entries inside it,
// keeping the order of everything else: each entry gets the position of the
// last of its contents, ties going to contents first, deeper folders first.
void PlaceContentsBeforeDirectories(AddFileEntry* items, int32_t count) {
  std::unordered_map<std::string, int32_t> directories;
  for (int32_t i = 0; i < count; ++i)
    if (items[i].State == AddNew && (items[i].Attributes & kDirectoryAttr) && items[i].Name != nullptr)
      directories.emplace(items[i].Name, i);
  if (directories.empty()) return;
  std::vector<int32_t> last(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) last[static_cast<size_t>(i)] = i;
  for (int32_t i = 0; i < count; ++i) {
    if (items[i].State != AddNew || items[i].Name == nullptr) continue;
    const char* name = items[i].Name;
    for (const char* p = name; *p; ++p) {
      if (!IsSeparator(*p) || p == name) continue;
      auto found = directories.find(std::string(name, static_cast<size_t>(p - name)));
      if (found != directories.end() && last[static_cast<size_t>(found->second)] < i)
        last[static_cast<size_t>(found->second)] = i;
    }
  }
  struct Key {
    int32_t at, isDir, depth, index;
  };
  std::vector<Key> keys(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    bool dir = directories.count(EmptyIfNull(items[i].Name)) != 0 && items[i].State == AddNew;
    int32_t depth = 0;
    for (const char* p = EmptyIfNull(items[i].Name); *p; ++p) depth += IsSeparator(*p);
    keys[static_cast<size_t>(i)] = {last[static_cast<size_t>(i)], dir ? 1 : 0, dir ? -depth : 0, i};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
    if (x.at != y.at) return x.at < y.at;
    if (x.isDir != y.isDir) return x.isDir < y.isDir;
    if (x.depth != y.depth) return x.depth < y.depth;
    return x.index < y.index;
  });
  std::vector<AddFileEntry> copy(items, items + count);
  for (int32_t i = 0; i < count; ++i) items[i] = copy[static_cast<size_t>(keys[static_cast<size_t>(i)].index)];
}

}  // namespace

AddFileList::AddFileList(CommandOptions* options) : Options(options) {}

void AddFileList::Add(const AddFileEntry& entry) {
  Entries.Grow(1);
  AddFileEntry copy = entry;
  copy.Order = Count;
  if (copy.Name != nullptr) Names.AddPair(copy.Name, copy.WideName);
  Entries[Count] = copy;
  ++Count;
}

void AddFileList::RebuildNames() {
  Names.ResetCursor();
  for (int32_t i = 0; i < Count; ++i) {
    const char* name = nullptr;
    const WideChar* wideName = nullptr;
    if (!Names.Next(&name, &wideName)) break;
    Entries[i].Name = name;
    Entries[i].WideName = (wideName != nullptr && *wideName != 0) ? wideName : nullptr;
  }
  SortAndRemoveDuplicates();
}

void AddFileList::SortAndRemoveDuplicates() {
  if (Count < 2) return;
  // One file reached through two masks may be spelled two ways (s\f.txt
  // from a folder, s/f.txt or ./s/f.txt as typed). Two finds are one when
  // they would be stored under one name and their full paths, with one
  // kind of separator, are equal. Case counts: names that differ in it are
  // different files on this host. The order is by stored name, then full
  // path, then find order; full paths are made only where stored names tie.
  const size_t count = static_cast<size_t>(Count);
  const StoredNames storedName(Options, &Entries[0], Count);
  std::vector<int32_t> order = Identity(Count);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    if (int c = std::strcmp(storedName[a], storedName[b])) return c < 0;
    return Entries[a].Order < Entries[b].Order;
  });
  std::vector<std::string> full;
  for (size_t start = 0, end; start < count; start = end) {
    for (end = start + 1; end < count && std::strcmp(storedName[order[start]], storedName[order[end]]) == 0; ++end) {
    }
    if (end - start < 2) continue;
    full.assign(end - start, std::string());
    for (size_t k = start; k < end; ++k) {
      char path[kNameBufferSize];
      ExpandToCanonicalPath(EmptyIfNull(Entries[order[k]].Name), path);
      UseArchiveSeparators(path);
      full[k - start] = path;
    }
    std::vector<size_t> run(end - start);
    for (size_t k = 0; k < run.size(); ++k) run[k] = k;
    std::stable_sort(run.begin(), run.end(), [&](size_t a, size_t b) {
      if (int c = full[a].compare(full[b])) return c < 0;
      return Entries[order[start + a]].Order < Entries[order[start + b]].Order;
    });
    std::vector<int32_t> picked(run.size());
    for (size_t k = 0; k < run.size(); ++k) picked[k] = order[start + run[k]];
    // Of several finds of one file, the one added first stays.
    for (size_t k = run.size() - 1; k > 0; --k) {
      AddFileEntry& first = Entries[picked[k - 1]];
      AddFileEntry& second = Entries[picked[k]];
      if (IsAdded(first) && IsAdded(second) && full[run[k - 1]] == full[run[k]]) second.State = Dropped;
    }
    std::copy(picked.begin(), picked.end(), order.begin() + static_cast<std::ptrdiff_t>(start));
  }
  ApplyOrder(&Entries[0], order);
}

void AddFileList::SortByStoredName() {
  if (Count >= 2) {
    const StoredNames stored(Options, &Entries[0], Count);
    std::vector<int32_t> order = Identity(Count);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return CaseFoldCompare(stored[a], stored[b]) < 0; });
    ApplyOrder(&Entries[0], order);
  }
  SortedCount = Count;
}

bool AddFileList::FindStoredName(const char* storedName, int32_t* first, int32_t* end) {
  char probe[kNameBufferSize];
  int32_t lo = 0, hi = SortedCount - 1, hit = -1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    MakeStoredName(Options, Entries[mid], probe, nullptr);
    int c = CaseFoldCompare(storedName, probe);
    if (c == 0) {
      hit = mid;
      break;
    }
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  if (hit < 0) return false;
  int32_t a = hit, b = hit + 1;
  while (a > 0) {
    MakeStoredName(Options, Entries[a - 1], probe, nullptr);
    if (CaseFoldCompare(storedName, probe) != 0) break;
    --a;
  }
  while (b < SortedCount) {
    MakeStoredName(Options, Entries[b], probe, nullptr);
    if (CaseFoldCompare(storedName, probe) != 0) break;
    ++b;
  }
  *first = a;
  *end = b;
  return true;
}

void AddFileList::SortForSolid(bool solidOrder, bool nestedFirst) {
  if (solidOrder) ApplyOrderList();
  if (Count < 2) return;
  std::stable_sort(&Entries[0], &Entries[0] + Count, [solidOrder](const AddFileEntry& a, const AddFileEntry& b) {
    return CompareForArchive(a, b, solidOrder) < 0;
  });
  if (nestedFirst) PlaceContentsBeforeDirectories(&Entries[0], Count);
}

void AddFileList::ApplyOrderList() {
  NameList lines;
  if (!ReadListFile("kezfiles.lst", &lines, true, false, false, false)) return;
  ApplyOrderLines(lines);
}

void AddFileList::ApplyOrderLines(NameList& lines) {
  // Collect the lines once; each keeps its number, comments included.
  std::vector<const char*> items;
  lines.ResetCursor();
  while (const char* line = lines.NextName()) items.push_back(line);
  int32_t defaultGroup = kDefaultSolidGroup;
  for (size_t i = 0; i < items.size(); ++i)
    if (CaseFoldCompare(items[i], "$default") == 0) defaultGroup = static_cast<int32_t>(i);

  for (int32_t e = 0; e < Count; ++e) {
    AddFileEntry& entry = Entries[e];
    entry.Group = defaultGroup;
    if (entry.Name == nullptr) continue;
    const char* ext = ExtensionOf(NamePartOf(entry.Name));
    for (size_t i = 0; i < items.size(); ++i) {
      const char* line = items[i];
      if (line[0] == ';') continue;
      bool extensionLine = line[0] == '*' && line[1] == '.' && line[2] != 0 && std::strpbrk(line + 2, "*?") == nullptr;
      if (extensionLine) {
        if (ext == nullptr || CaseFoldCompare(ext + 1, line + 2) != 0) continue;
        entry.Group = static_cast<int32_t>(i);
      }
      if (!MatchFileName(line, entry.Name, PathMode::NameOnly)) continue;
      bool takes = entry.Group == defaultGroup;
      if (!takes && entry.Group >= 0 && static_cast<size_t>(entry.Group) < items.size())
        takes = MatchFileName(items[static_cast<size_t>(entry.Group)], line, PathMode::NameOnly);
      if (takes) entry.Group = static_cast<int32_t>(i);
    }
  }
}
