// Commands that rewrite an archive with one part changed, through a
// temporary archive: rename (rn), comment, lock and recovery record (c, k,
// rr), file comments (cf), comment output (cw) and self-extracting
// conversion (s).
#pragma once

#include <cstdint>

class CommandLine;

void RenameInArchives(CommandLine* options);
// Builds a new name from a source name and a wildcard pattern.
void MapWildcardName(const char* source, const char* pattern, char* output, int32_t maxLength);
void RewriteArchives(CommandLine* options);
void AddFileComments(CommandLine* options);
void WriteCommentToFile(CommandLine* options);
void ConvertSelfExtracting(CommandLine* options);
