/*
 * Stores names end to end in Text and wide forms end to end in Wide; WideOwners links them by
 * holding the Text offset of each item that has a wide form. AddPair appends, and Next walks the
 * arrays in step through a cursor of three positions that must be saved and restored together.
 * CopyAt and Contains scan from the start but put the caller's cursor back, so they can run inside
 * a walk.
 */
#include "base/name_list.h"

#include <cstring>

NameList::NameList() { Clear(); }

void NameList::Clear() {
  ResetCursor();
  Text.Release();
  Wide.Release();
  WideOwners.Release();
  ItemCount = 0;
  SaveDepth = 0;
}

void NameList::Add(const char* name) { AddPair(name, nullptr); }

int32_t NameList::AddPair(const char* name, const WideChar* wideName) {
  int32_t offset = Text.Count;
  int32_t length = int32_t(std::strlen(name));
  // Growing can move the block, so name must not point into this list's own Text.
  Text.Grow(length + 1);
  std::memcpy(Text.Items + offset, name, size_t(length) + 1);
  if (wideName != nullptr && wideName[0] != 0) {
    WideOwners.Append(offset);
    int32_t wideOffset = Wide.Count;
    int32_t wideLength = WideLength(wideName);
    Wide.Grow(wideLength + 1);
    std::memcpy(Wide.Items + wideOffset, wideName, (size_t(wideLength) + 1) * sizeof(WideChar));
  }
  ItemCount++;
  return offset;
}

bool NameList::Next(const char** name, const WideChar** wideName) {
  if (TextPos >= Text.Count) {
    if (name != nullptr) *name = nullptr;
    if (wideName != nullptr) *wideName = nullptr;
    return false;
  }
  const char* item = Text.Items + TextPos;
  if (name != nullptr) *name = item;
  const WideChar* wide = nullptr;
  // Owner offsets ascend because items are only appended, so one index is enough to pair them.
  // After "ab" without a wide form and "c" with one, WideOwners holds 3: no match at TextPos 0, a
  // match at 3.
  if (OwnerIndex < WideOwners.Count && WideOwners.Items[OwnerIndex] == TextPos) {
    OwnerIndex++;
    wide = Wide.Items + WidePos;
    WidePos += WideLength(wide) + 1;
  }
  if (wideName != nullptr) *wideName = wide;
  TextPos += int32_t(std::strlen(item)) + 1;
  return true;
}

const char* NameList::NextName() {
  const char* name = nullptr;
  Next(&name, nullptr);
  return name;
}

bool NameList::CopyNextPair(char* buffer, WideChar* wideBuffer, int32_t n) {
  if (buffer == nullptr || n <= 0) return false;
  const char* name = nullptr;
  const WideChar* wide = nullptr;
  if (!Next(&name, &wide)) return false;
  // Padded with NULs up to n like a bounded copy; an over-long item is cut.
  int32_t i = 0;
  for (; i < n - 1 && name[i] != 0; i++) buffer[i] = name[i];
  for (; i < n; i++) buffer[i] = 0;
  if (wideBuffer != nullptr) CopyWide(wideBuffer, EmptyIfNullW(wide), n);
  return true;
}

bool NameList::CopyAt(char* buffer, WideChar* wideBuffer, int32_t n, int32_t index) {
  PushCursor();
  ResetCursor();
  bool ok = index >= 0;
  // Earlier items pass through the buffers too, so an index past the end returns false with the
  // last item left there.
  for (int32_t i = 0; ok && i <= index; i++) ok = CopyNextPair(buffer, wideBuffer, n);
  PopCursor();
  return ok;
}

bool NameList::Contains(const char* name, const WideChar* wideName, bool caseSensitive) {
  PushCursor();
  ResetCursor();
  bool found = false;
  const char* item = nullptr;
  const WideChar* itemWide = nullptr;
  while (!found && Next(&item, &itemWide)) {
    bool same = caseSensitive ? std::strcmp(item, name) == 0 : CaseFoldCompare(item, name) == 0;
    if (!same) continue;
    // Wide forms decide only when both sides have one; otherwise the 8-bit match is enough.
    if (wideName != nullptr && itemWide != nullptr) {
      same = caseSensitive ? WideCompare(itemWide, wideName) == 0 : WideCompareNoCase(itemWide, wideName) == 0;
      if (!same) continue;
    }
    found = true;
  }
  PopCursor();
  return found;
}

void NameList::ResetCursor() {
  TextPos = 0;
  WidePos = 0;
  OwnerIndex = 0;
}

void NameList::PushCursor() {
  if (SaveDepth >= kMaxSavedCursors) return;
  SavedTextPos[SaveDepth] = TextPos;
  SavedWidePos[SaveDepth] = WidePos;
  SavedOwnerIndex[SaveDepth] = OwnerIndex;
  SaveDepth++;
}

void NameList::PopCursor() {
  if (SaveDepth <= 0) return;
  SaveDepth--;
  TextPos = SavedTextPos[SaveDepth];
  WidePos = SavedWidePos[SaveDepth];
  OwnerIndex = SavedOwnerIndex[SaveDepth];
}
