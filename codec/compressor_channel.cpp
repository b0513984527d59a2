// The compressor's two calls into its data channel.
#include "codec/coder_io.h"
#include "codec/compressor.h"
#include "codec/huff_coder.h"

int32_t Compressor::ReadInput(uint8_t* out, int32_t n) { return Channel->ReadSource(out, n); }

void HuffCoder::WriteOutput(uint8_t* data, int32_t n) { Channel->WritePacked(data, n); }
