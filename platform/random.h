// Random bytes from the system's generator.
#pragma once

#include <cstddef>

// Fills the buffer; false when the system could not supply the bytes.
bool HostRandomBytes(void* buffer, size_t length);
