// Commands that rewrite an archive with one part changed, through a
// temporary archive: rename (rn), comment, lock and recovery record (c, k,
// rr), file comments (cf), comment output (cw) and self-extracting
// conversion (s).
#pragma once

#include <cstdint>

class CommandOptions;

void RenameInArchives(CommandOptions* options);
// Builds a new name from a source name and a wildcard pattern.
void MapWildcardName(const char* source, const char* pattern, char* output, int32_t maxLength);
void RewriteArchives(CommandOptions* options);
void AddFileComments(CommandOptions* options);
void WriteCommentToFile(CommandOptions* options);
void ConvertSelfExtracting(CommandOptions* options);
