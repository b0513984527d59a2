/*
 * Turns the path of a file on disk into the name its archive header holds. The path is first
 * shortened or expanded according to the path mode, then made canonical, joined behind the archive
 * path prefix and given archive separators. The narrow name is also converted to the archive
 * character set, while the wide name runs through the same steps separately and is dropped when
 * the narrow one says it all.
 */
#include <cstring>

#include "base/options.h"
#include "base/file_system.h"
#include "base/path.h"
#include "base/text.h"
#include "update/add_file_list.h"

namespace {

// Accepts 32 to 127 inclusive; an empty string passes.
bool OnlyPlainAscii(const WideChar* s) {
  for (; *s; ++s)
    if (*s < 32 || *s > 127) return false;
  return true;
}

}  // namespace

void MakeStoredPrefix(const CommandOptions* options, char* prefix) {
  // Made safe as the name is: no stored name starts at a root.
  MakeCanonicalName(options->ArchivePath, prefix);
  AppendBackslash(prefix, kNameBufferSize);
}

// Returns false when a name could not be expanded or joined in full, though the buffers are filled
// all the same. An empty wideName means the narrow name is enough.
bool MakeStoredName(const CommandOptions* options, const AddFileEntry& entry, char* name, WideChar* wideName) {
  const char* source = EmptyIfNull(entry.Name);
  char work[kNameBufferSize];
  bool whole = true;
  switch (options->ExcludePaths) {
    case kExcludePathsAll:
      CopyText(work, NamePartOf(source), kNameBufferSize);
      break;
    case kExcludePathsBase:
      // With BaseLength 5, "docs\a.txt" becomes "a.txt". The length test keeps the pointer inside
      // a shorter source.
      CopyText(work, std::strlen(source) >= entry.BaseLength ? source + entry.BaseLength : "", kNameBufferSize);
      break;
    case kFullPaths:
      whole = ExpandDriveRelativeName(source, work);
      break;
    default:
      CopyText(work, source, kNameBufferSize);
      break;
  }
  char safe[kNameBufferSize];
  // One canonical form, so every spelling of a path stores one name.
  MakeCanonicalName(work, safe);
  // work is reused for the prefix, so safe must be made before this.
  MakeStoredPrefix(options, work);
  if (std::strlen(work) + std::strlen(safe) >= static_cast<size_t>(kNameBufferSize)) whole = false;
  AppendText(work, safe, kNameBufferSize);
  UseArchiveSeparators(work);
  ToArchiveCharset(work, name);

  if (wideName == nullptr) return whole;
  wideName[0] = 0;
  if (entry.WideName == nullptr) return whole;
  const WideChar* wideSource = entry.WideName;
  WideChar wideWork[kNameBufferSize];
  switch (options->ExcludePaths) {
    case kExcludePathsAll:
      CopyWide(wideWork, NamePartOfW(wideSource), kNameBufferSize);
      break;
    case kExcludePathsBase:
      CopyWide(wideWork, WideLength(wideSource) >= entry.BaseLengthWide ? wideSource + entry.BaseLengthWide : u"",
               kNameBufferSize);
      break;
    case kFullPaths:
      if (!ExpandDriveRelativeNameW(wideSource, wideWork)) whole = false;
      break;
    default:
      CopyWide(wideWork, wideSource, kNameBufferSize);
      break;
  }
  WideChar wideSafe[kNameBufferSize];
  MakeCanonicalNameW(wideWork, wideSafe);
  char prefix[kNameBufferSize];
  MakeStoredPrefix(options, prefix);
  NarrowToWide(prefix, wideWork, kNameBufferSize);
  if (WideLength(wideWork) + WideLength(wideSafe) >= kNameBufferSize) whole = false;
  AppendWide(wideWork, wideSafe, kNameBufferSize);
  UseArchiveSeparatorsW(wideWork);
  CopyWide(wideName, wideWork, kNameBufferSize);
  // Unequal base lengths show that the two spellings differ, so the wide name then stays.
  if (OnlyPlainAscii(wideName) && entry.BaseLength == entry.BaseLengthWide) wideName[0] = 0;
  return whole;
}
