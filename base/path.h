// Taking file names and paths apart and putting them together. '\' and '/'
// both separate; the program joins with '\'. Names live in buffers of
// kNameBufferSize characters. Each 8-bit routine has a wide twin (final W).
#ifndef KEZ_BASE_PATH_H
#define KEZ_BASE_PATH_H

#include <cstdint>

#include "base/text.h"

constexpr int32_t kNameBufferSize = 1024;
constexpr int32_t kMaxNameLength = kNameBufferSize - 1;

// --- splitting and joining ---
// The text after the last separator, else after a leading drive colon.
const char* NamePartOf(const char* path);
char* NamePartOf(char* path);
const WideChar* NamePartOfW(const WideChar* path);
WideChar* NamePartOfW(WideChar* path);
// The last character; the terminator of an empty string.
char* LastCharOf(char* s);
const char* LastCharOf(const char* s);
// The extension's dot inside the name part, or null.
const char* ExtensionOf(const char* name);
char* ExtensionOf(char* name);
// As ExtensionOf; a null name gives an empty wide string.
const WideChar* ExtensionOfW(const WideChar* name);
WideChar* ExtensionOfW(WideChar* name);
bool HasExtension(const char* name, const char* extension);
// In place; a null extension cuts the name at its extension's dot. The name
// lives in a buffer of size characters and is never extended past it.
void ReplaceExtension(char* name, const char* extension, int32_t size = kNameBufferSize);
void ReplaceExtensionW(WideChar* name, const WideChar* extension, int32_t size = kNameBufferSize);
void MakeExeName(char* name, int32_t size = kNameBufferSize);
void MakeExeNameW(WideChar* name, int32_t size = kNameBufferSize);
// The directory part with its final separator.
void CopyDirPart(const char* path, char* output, int32_t size = kNameBufferSize);
void CopyDirPartW(const WideChar* path, WideChar* output, int32_t size = kNameBufferSize);
// Removes the name part and the separator before it, keeping a root.
void CutNamePart(char* path);
// Appends '\' unless the path is empty or already ends in '\'.
void AppendBackslash(char* path, int32_t size = kNameBufferSize);
void AppendBackslashW(WideChar* path, int32_t size = kNameBufferSize);
// In place, every '/' becomes '\': the form names take inside an archive,
// so a name typed on this host compares equal to the one stored.
void UseArchiveSeparators(char* name);
void UseArchiveSeparatorsW(WideChar* name);
// In place, drops the "." components, repeated separators and a final
// separator of a path, and lets each ".." take away the component before
// it ("a/./b//c/../d" gives "a/b/d"), so two spellings of one path compare
// equal. A ".." with nothing before it stays; at a root it goes.
void DropDotComponents(char* path);
void DropDotComponentsW(WideChar* path);
// The one form a typed name takes as a stored name or a selecting mask:
// DropDotComponents, then StripUnsafePath ("./s//f.txt", "s/./f.txt" and
// "w/../s/f.txt" all give "s/f.txt"). output holds kNameBufferSize units
// and may be the name itself.
void MakeCanonicalName(const char* name, char* output);
void MakeCanonicalNameW(const WideChar* name, WideChar* output);
// The wide name when given and not empty, else the 8-bit name widened.
WideChar* WideNameOrConverted(const char* name, const WideChar* wideName, WideChar* output,
                              int32_t size = kNameBufferSize);

// --- tests ---
bool IsSeparator(int c);
bool IsDriveColon(int c);
bool HasDriveSpec(const char* name);
int DriveNumberOf(const char* name);  // A = 0 .. Z = 25, or -1
// A non-empty wide name is examined alone; false when both are absent.
bool HasWildcards(const char* name, const WideChar* wideName = nullptr);
bool MaskHasPath(const char* mask);
bool IsAcceptableName(const char* name);

// --- names made safe or valid ---
// Where the part of a stored name that cannot lead outside the destination
// begins; with an output (may be the name itself), also a copy of that part
// cut to kMaxNameLength characters.
const char* StripUnsafePath(const char* name, char* output);
const WideChar* StripUnsafePathW(const WideChar* name, WideChar* output);
// Replaces characters a file name may not hold by '_'.
void SanitizeName(char* name);
// The N of a final ";N", 0 when there is none; with cut, removes the suffix.
int32_t SplitVersionSuffix(char* name, WideChar* wideName, bool cut);

// --- program directory ---
// Index -1 remembers the buffer's text as the first program argument and
// returns false; index 0 writes the program's directory (no final separator
// but a root's) and returns true when there is one; other indexes: false.
bool ProgramDirectory(char* buffer, int index);
// Builds the program directory joined with the file name into the buffer
// (kNameBufferSize) and returns whether that file exists.
bool FindInProgramDir(const char* fileName, char* buffer);

#endif
