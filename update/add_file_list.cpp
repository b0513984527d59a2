#include "update/add_file_list.h"

#include <cstring>
#include <vector>

#include "app/options.h"
#include "base/list_file.h"
#include "base/path.h"
#include "base/wildcard.h"

namespace {

constexpr uint32_t kDirectoryAttr = 0x10;

// A merge sort that stays in bounds whatever the comparison answers: the
// archive order is not a strict ordering (equal positions compare as 1, the
// nested-directory rule can disagree with the other keys).
template <typename Compare>
void MergeSort(AddFileEntry* items, int32_t count, Compare compare) {
  if (count < 2) return;
  std::vector<AddFileEntry> scratch(static_cast<size_t>(count));
  for (int32_t width = 1; width < count; width *= 2) {
    for (int32_t lo = 0; lo < count; lo += 2 * width) {
      int32_t mid = lo + width < count ? lo + width : count;
      int32_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      int32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = compare(items[j], items[i]) < 0 ? items[j++] : items[i++];
      while (i < mid) scratch[k++] = items[i++];
      while (j < hi) scratch[k++] = items[j++];
    }
    std::memcpy(static_cast<void*>(items), scratch.data(), sizeof(AddFileEntry) * static_cast<size_t>(count));
  }
}

bool NamesEqual(const AddFileEntry& a, const AddFileEntry& b) {
  if (a.WideName != nullptr && b.WideName != nullptr) return WideCompareNoCase(a.WideName, b.WideName) == 0;
  return CaseFoldCompare(EmptyIfNull(a.Name), EmptyIfNull(b.Name)) == 0;
}

bool IsAdded(const AddFileEntry& e) { return e.State == AddNew || e.State == Replace; }

int SignOf(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int32_t CompareStoredNames(const CommandLine* options, const AddFileEntry& a, const AddFileEntry& b) {
  char nameA[kNameBufferSize], nameB[kNameBufferSize];
  MakeStoredName(options, a, nameA, nullptr);
  MakeStoredName(options, b, nameB, nullptr);
  return CaseFoldCompare(nameA, nameB);
}

// Extension with its dot, or "" when the name part has none.
const char* SortExtension(const char* name) {
  const char* ext = ExtensionOf(NamePartOf(EmptyIfNull(name)));
  return ext != nullptr ? ext : "";
}

int CompareForArchive(const AddFileEntry& a, const AddFileEntry& b, bool solidOrder, bool nestedFirst) {
  if (a.State == Dropped) return b.State == Dropped ? 0 : 1;
  if (b.State == Dropped) return -1;
  bool newA = a.State == AddNew, newB = b.State == AddNew;
  if (newA != newB) return newA ? 1 : -1;
  if (!newA) return a.ArchivedPosition < b.ArchivedPosition ? -1 : 1;
  if (nestedFirst && ((a.Attributes | b.Attributes) & kDirectoryAttr)) {
    const char* nameA = EmptyIfNull(a.Name);
    const char* nameB = EmptyIfNull(b.Name);
    size_t lenA = std::strlen(nameA), lenB = std::strlen(nameB);
    size_t m = lenA < lenB ? lenA : lenB;
    char nextA = nameA[m], nextB = nameB[m];
    if (std::memcmp(nameA, nameB, m) == 0 && (nextA == 0 || IsSeparator(nextA)) && (nextB == 0 || IsSeparator(nextB)))
      return lenA >= lenB ? -1 : 1;
  }
  if (!solidOrder) return SignOf(int64_t(a.Order) - b.Order);
  if (a.Group != b.Group) return a.Group < b.Group ? -1 : 1;
  const char* extA = SortExtension(a.Name);
  const char* extB = SortExtension(b.Name);
  if ((*extA == 0) != (*extB == 0)) return *extA == 0 ? -1 : 1;
  if (int c = CaseFoldCompare(extA, extB)) return c;
  if (int c = CaseFoldCompare(NamePartOf(EmptyIfNull(a.Name)), NamePartOf(EmptyIfNull(b.Name)))) return c;
  if (a.Size != b.Size) return a.Size < b.Size ? -1 : 1;
  return CaseFoldCompare(EmptyIfNull(a.Name), EmptyIfNull(b.Name));
}

}  // namespace

AddFileList::AddFileList(CommandLine* options) : Options(options) {}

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
  MergeSort(&Entries[0], Count, [](const AddFileEntry& a, const AddFileEntry& b) {
    if (int c = CaseFoldCompare(EmptyIfNull(a.Name), EmptyIfNull(b.Name))) return c;
    return SignOf(int64_t(a.Order) - b.Order);
  });
  for (int32_t n = Count - 2; n >= 0; --n) {
    AddFileEntry& first = Entries[n];
    AddFileEntry& second = Entries[n + 1];
    if (IsAdded(first) && IsAdded(second) && NamesEqual(first, second)) second.State = Dropped;
  }
}

void AddFileList::SortByStoredName() {
  if (Count >= 2) {
    const CommandLine* options = Options;
    MergeSort(&Entries[0], Count,
              [options](const AddFileEntry& a, const AddFileEntry& b) { return CompareStoredNames(options, a, b); });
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
  MergeSort(&Entries[0], Count, [solidOrder, nestedFirst](const AddFileEntry& a, const AddFileEntry& b) {
    return CompareForArchive(a, b, solidOrder, nestedFirst);
  });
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
