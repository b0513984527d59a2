// The listing commands l and v in their plain, technical (lt, vt) and bare
// (lb, vb) forms: one line or two per matching entry, notes for data
// headers and old subheaders, a footer per archive or volume and a grand
// total over several. Listing never decompresses file data.
#ifndef KEZ_EXTRACT_LISTING_H
#define KEZ_EXTRACT_LISTING_H

#include <cstdint>

class Archive;
class CommandOptions;
struct EntryHead;

void PrintArchiveListing(CommandOptions* cmd);
void PrintListEntry(const EntryHead& entry, bool verbose, bool technical, bool* headerShown,
                    bool bare);
void PrintAttributes(uint32_t attributes, uint32_t host);
void PrintLinkTarget(Archive& archive);
void PrintOldSubheaderNote(Archive& archive);
void PrintDataHeaderNote(CommandOptions* cmd, Archive& archive, bool technical);

#endif
