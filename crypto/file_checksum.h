// The CRC-32 of a whole file or of its first bytes.
#pragma once

#include <cstdint>

class File;

// CRC-32 of the file from its start (size kCopyToEnd: to the end); the
// position is restored.
uint32_t ChecksumFileCrc32(File* file, int64_t size);
