// Extended attributes saved with added files ("EA2" data headers) and put
// back on extraction, also from the old subheaders of earlier versions. On
// this host they are the file's "user." attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/text.h"

class Archive;
class OptionSet;
struct HostAttribute;

// Both return false when the file has attributes that could not be stored.
bool SaveEaIfEnabled(const OptionSet* options, Archive& archive, const char* fileName);
bool SaveExtendedAttributes(Archive& archive, const char* fileName);
void RestoreEaFromDataHeader(const OptionSet* options, Archive& archive, const char* fileName);
void ApplyEaDataHeader(Archive& archive, const char* fileName);
void RestoreEaFromOldSubheader(const OptionSet* options, Archive& archive, const char* fileName);
void ApplyOldEaSubheader(Archive& archive, const char* fileName);

// The stored list form (4-byte list length, then entries aligned to 4 bytes:
// next-entry offset 4, flags 1, name length 1, value length 2, name and its
// terminator, value). False when an attribute has a name or value too long
// for its length field; it is left out.
bool EncodeEaList(const std::vector<HostAttribute>& attributes, std::vector<uint8_t>* list);
// False when the list is malformed; entries up to the damage are kept.
bool DecodeEaList(const uint8_t* data, size_t size, std::vector<HostAttribute>* out);
