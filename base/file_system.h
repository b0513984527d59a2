// Small file-system operations shared by several subsystems, and the
// overwrite prompt. They report nothing themselves unless stated.
#ifndef KEZ_BASE_FILE_SYSTEM_H
#define KEZ_BASE_FILE_SYSTEM_H

#include <cstdint>

#include "base/text.h"

struct HostFileStatus;

class DateTime;
class File;
struct OptionValues;

// Attribute word bits.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrVolumeLabel = 0x08;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNone = 0xFFFFFFFF;  // "no attributes", as -1

// Free space reported when the system cannot say (a 1.44 MB floppy).
constexpr int64_t kDefaultFreeSpace = 1457664;

// --- directories ---
// 0 made; 2 when a directory of the path does not exist; 1 otherwise.
// New directories take 0777 less the umask, never the attribute word.
int32_t CreateDirWithAttributes(const char* name, const WideChar* wideName, uint32_t attributes);
// Makes every missing directory of the path, printing a line for each.
void MakeDirsForPath(const char* path, const WideChar* widePath, bool keepLast);
void SetDirectoryTimes(const char* name, const DateTime* modified, const DateTime* created,
                       const DateTime* accessed);
bool RemoveEmptyDir(const char* name, const WideChar* wideName);

// --- existence and attributes ---
bool NameExists(const char* name, const WideChar* wideName = nullptr);
bool NameOrMaskExists(const char* name, const WideChar* wideName = nullptr);
uint32_t ReadAttributes(const char* name);
bool WriteAttributes(const char* name, const WideChar* wideName, uint32_t attributes);
void ClearAttributes(const char* name, const WideChar* wideName);
// Unix mode bits of an entry, made safe (no setuid/setgid/sticky, group and
// other write only as the umask allows).
bool WriteUnixMode(const char* name, uint32_t mode);
bool IsDirectoryAttr(uint32_t attributes);
bool IsVolumeLabelAttr(uint32_t attributes);
bool HasNoProtectAttr(uint32_t attributes);
bool IsUnarchivableAttr(uint32_t attributes);
bool IsSpecialFileAttr(uint32_t attributes);
void SfxArchiveClosedHook(const char* archiveName);

// --- files and names ---
bool RenameOnDisk(const char* oldName, const WideChar* oldWideName, const char* newName,
                  const WideChar* newWideName);
bool RemoveFromDisk(const char* name, const WideChar* wideName);
// The file a name reaches through symbolic links (the name itself when it
// is none), so a rewrite replaces the target and leaves the link a link.
// out holds 1024 characters; false, with the name itself in out, when the
// chain cannot be followed.
bool ResolveLinkedName(const char* name, char* out);
// Which file on disk a name reaches (through links); Known is false when
// there is none.
struct FileIdentity {
  bool Known = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool SameAs(const FileIdentity& other) const {
    return Known && other.Known && Device == other.Device && Inode == other.Inode;
  }
};
FileIdentity FileIdentityOf(const char* name);
// The identity a status already read gives, without asking again.
FileIdentity FileIdentityOfStatus(const HostFileStatus& status);
// Whether two names reach the same file on disk (device and inode, through
// links and whatever the names look like); asks, changes nothing.
bool SameFileOnDisk(const char* first, const char* second);
// out holds 1024 characters; false when the full name did not fit (out
// then holds it cut short).
bool ExpandDriveRelativeName(const char* name, char* out);
bool ExpandDriveRelativeNameW(const WideChar* name, WideChar* out);
// ExpandDriveRelativeName in one spelling (DropDotComponents): the full path
// that full-path exclusions meet and that tells finds of one file apart.
bool ExpandToCanonicalPath(const char* name, char* out);
bool IsFloppyDrive(const char* name);
int64_t FreeDiskSpace(const char* path);
// Writes a number over the last six characters of the template, with a
// '.' four from the end, until the name is free; null when none is.
char* PickUniqueName(char* nameTemplate);
char* PickUniqueNameFrom(char* nameTemplate, uint32_t base);
// PickUniqueName and an exclusive create, tried again when another process
// takes the name in between. The template receives the name.
bool CreateTemporaryFile(File* file, char* nameTemplate);
// first and second joined into out (1024 bytes). When that would pass the
// longest name it says "Path too long" for the whole name, leaves out as it
// was and gives false: cut, the name would be another file's.
bool JoinWholeName(const char* first, const char* second, char* out);
// The template of a temporary file in a folder ("" = the current one, else
// ending in a separator) into out (1024 bytes). When it would not fit it
// says "Path too long" for the whole name and gives false: cut, the number
// would be written over the folder's own name and the file made elsewhere.
bool TempNameIn(const char* folder, char* out);

// "Cannot open <name>: another run is changing the archive", printed and
// logged, for a file whose change lock another run holds.
void ReportChangedElsewhere(const char* name);

// --- overwrite prompt ---
// Creates the output (or, with a null file, clears a file standing in the
// way); asks first when the name is taken. name holds 1024 bytes and may be
// changed by the Rename answer. mode: 0 ask, 1 overwrite all, 2 never.
// A file that is there is replaced by rename (File::SetReplaceByRename);
// never one that another run is changing (exit code 6).
bool CreateWithPrompt(OptionValues* options, File* file, char* name, WideChar* wideName,
                      int32_t mode, bool* skipped, int64_t size);

#endif
