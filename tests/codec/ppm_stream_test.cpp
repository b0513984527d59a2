// PPM blocks written through the bit writer and read back by the real
// decompressor: the model's byte access to both buffers, refills in odd
// pieces, and the model running on into the next solid file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bit_output.h"
#include "codec/decompressor.h"
#include "codec/ppm_model.h"
#include "decoder_channel_double.h"

namespace {

class CollectingOutput : public BitOutput {
 public:
  void FlushBuffer() override {
    bytes.insert(bytes.end(), Buffer, Buffer + Length);
    Length = 0;
  }
  std::vector<uint8_t> bytes;
};

std::string Text(size_t n, int seed) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) {
    s += "line " + std::to_string((i * 7 + seed) % 91) + " of the packed text";
    s += static_cast<char>(i % 5 == 0 ? 2 : ' ');  // the escape value itself, now and then
    s += '\n';
  }
  s.resize(n);
  return s;
}

// One file's data as a PPM block: every byte equal to the escape value is
// followed by 1; escape and 2 end the file.
void EncodeFile(PpmModel& model, CollectingOutput& out, const std::string& data, bool restart) {
  out.FlushBits();
  model.BeginEncoding(&out, 8, 2, restart, -1);
  for (unsigned char c : data) {
    model.EncodeByte(c);
    if (c == 2) model.EncodeByte(1);
  }
  model.EncodeByte(2);
  model.EncodeByte(2);
  model.EndEncoding();
}

TEST(PpmStream, SolidFilesThroughTheDecompressor) {
  const std::string files[] = {Text(70000, 1), Text(50000, 2), Text(3000, 3)};
  PpmModel model;
  CollectingOutput out;
  out.Reset();
  std::vector<std::vector<uint8_t>> packed;
  for (int i = 0; i < 3; ++i) {
    EncodeFile(model, out, files[i], i == 0);
    out.FlushBuffer();
    packed.push_back(out.bytes);
    out.bytes.clear();
  }
  ASSERT_EQ(packed[1][0], 0x87);  // continues the model: flags byte only

  ChannelDouble channel;
  channel.pieces = {64, 1000, 77, 16384};
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  for (int i = 0; i < 3; ++i) {
    channel.Feed(packed[i]);
    decoder.TargetSize = static_cast<int64_t>(files[i].size());
    decoder.Finished = false;
    decoder.Run(29, i != 0);
    EXPECT_EQ(channel.output, files[i]) << "file " << i;
    EXPECT_FALSE(decoder.PpmError);
  }
}

}  // namespace
