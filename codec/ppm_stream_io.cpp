// The PPM model's byte access to the compressor's bit writer and the
// decompressor's input buffer. Only buffer fills and refills go through the
// hooks; single bytes go straight to and from the buffers.
#include "codec/bit_output.h"
#include "codec/decompressor.h"
#include "codec/ppm_model.h"

namespace {

void FlushWriter(void* owner) { static_cast<BitOutput*>(owner)->FlushBuffer(); }
bool RefillReader(void* owner) { return static_cast<Decompressor*>(owner)->RefillInput(); }

}  // namespace

void PpmModel::BeginEncoding(BitOutput* output, int maxOrder, int memoryMb, bool restart, int escape) {
  PpmByteSink sink;
  sink.Buffer = output->Buffer;
  sink.Length = &output->Length;
  sink.Owner = output;
  sink.Flush = FlushWriter;
  BeginEncoding(sink, maxOrder, memoryMb, restart, escape);
}

bool PpmModel::BeginDecoding(Decompressor* decoder, int& escape) {
  PpmByteSource source;
  source.Buffer = decoder->InBuffer;
  source.Position = &decoder->InAddr;
  source.Capacity = BitReader::kBufferSize;
  source.Owner = decoder;
  source.Refill = RefillReader;
  return BeginDecoding(source, escape);
}
