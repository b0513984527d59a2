// The decompressor's two calls into its data channel.
#include "codec/coder_io.h"
#include "codec/decompressor.h"

int32_t Decompressor::ReadPacked(uint8_t* buffer, int32_t size) { return Coder->ReadPacked(buffer, size); }

void Decompressor::WriteUnpacked(const uint8_t* data, int32_t size) { Coder->WriteUnpacked(data, size); }
