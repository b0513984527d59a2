// List of NUL-terminated names kept end to end in one block of text, each
// with an optional wide form, read in order through a saveable cursor.
#ifndef KEZ_BASE_NAME_LIST_H
#define KEZ_BASE_NAME_LIST_H

#include <cstdint>

#include "base/grow_buffer.h"
#include "base/text.h"

class NameList {
 public:
  static constexpr int kMaxSavedCursors = 16;

  NameList();
  ~NameList() = default;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  void Clear();
  void Add(const char* name);
  // Appends an item (an empty wide name counts as none); returns its offset in Text.
  int32_t AddPair(const char* name, const WideChar* wideName);

  // Hands out pointers into the list, valid until the next Add, AddPair or
  // Clear. wideName may be null when the wide form is not wanted; it is set
  // to null for an item without one. At the end: name = null, false.
  bool Next(const char** name, const WideChar** wideName);
  const char* NextName();
  // Copies the next item into buffers of n units; an item without a wide
  // form gives an empty wide string. Over-long items are cut and terminated.
  bool CopyNextPair(char* buffer, WideChar* wideBuffer, int32_t n);
  // Copies item number index without moving the cursor.
  bool CopyAt(char* buffer, WideChar* wideBuffer, int32_t n, int32_t index);
  bool Contains(const char* name, const WideChar* wideName, bool caseSensitive);

  void ResetCursor();
  void PushCursor();
  void PopCursor();

  GrowBuffer<char> Text;
  int32_t TextPos = 0;
  GrowBuffer<WideChar> Wide;
  int32_t WidePos = 0;
  GrowBuffer<int32_t> WideOwners;
  int32_t OwnerIndex = 0;
  int32_t ItemCount = 0;
  int32_t SavedTextPos[kMaxSavedCursors] = {};
  int32_t SavedWidePos[kMaxSavedCursors] = {};
  int32_t SavedOwnerIndex[kMaxSavedCursors] = {};
  int32_t SaveDepth = 0;
};

#endif
