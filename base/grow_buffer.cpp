/*
 * Keeps the error state out of the header that holds the template.
 */
#include "base/grow_buffer.h"

#include "base/error_state.h"

void GrowBufferOutOfMemory() { ErrState.FailOutOfMemory(); }
