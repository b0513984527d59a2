// Names of the volumes of a split archive, and archive names built from the
// current date and time (-ag).
#ifndef KEZ_BASE_VOLUME_NAME_H
#define KEZ_BASE_VOLUME_NAME_H

#include <cstdint>
#include <string>

#include "base/date_time.h"
#include "base/path.h"

// Whether the named file is an archive that is not a later volume of a set.
// The archive layer supplies it; the base layer knows nothing of archives.
using FirstVolumeProbe = bool (*)(const char* name);

// The last digit of the volume number inside a numbered-scheme name (the
// name's first character when it holds no digits).
char* VolumeDigitsOf(char* name);
// In place: the name of the next volume. The name lives in a buffer of size
// characters; a number that would outgrow it stops growing.
void StepVolumeName(char* name, bool oldScheme, int32_t size = kNameBufferSize);
// In place: the next volume's name as StepVolumeName makes it. False, with
// the name left as it was, when that name would not fit a name buffer or
// would be the same name (a walk would read one volume for ever); wanted,
// when given, then receives the name the volume would need.
bool NextVolumeName(char* name, bool oldScheme, std::string* wanted = nullptr);
// Whether the name part of `name` is one a volume set written under the
// archive name may take, in the given scheme: the archive name itself, or
// what steps from it make (name.partN.kez; name.kez, name.k00, ...). Only
// name parts are compared; the caller compares the folders.
bool IsVolumeNameOf(const char* archiveName, const char* name, bool oldScheme);
// Writes the first volume's name into output (may be the name itself) and
// returns where its volume number starts (numbered: first digit; old scheme:
// the extension's dot). When that file is missing, the first match of the
// name with extension "*" that isFirstVolume accepts takes its place.
char* LocateFirstVolume(const char* name, char* output, bool numbered, FirstVolumeProbe isFirstVolume);

// In place: the archive name with the current date and time added under the
// -ag format; with a counter (U, N), the first name that does not exist.
// False, with the name unchanged and the whole name in *wanted, when that
// would pass size - 1 characters: cut, it could be an older dated name.
bool MakeDatedArchiveName(char* name, const char* format, bool dateFirst, int32_t size = kNameBufferSize,
                          std::string* wanted = nullptr);

// Pieces of MakeDatedArchiveName, exposed for a fixed time.
// Week of the year, weeks starting on Monday; week 1 holds the first Thursday.
uint32_t WeekOfYear(const DateTime& time);
// The date text of an already rewritten format (see MakeDatedArchiveName).
void FormatDateText(const char* format, const DateTime& time, uint32_t counter, char* output, int32_t size);

#endif
