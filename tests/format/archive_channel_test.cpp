// The data channel writing into an archive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/options.h"
#include "codec/coder_io.h"
#include "crypto/crc32.h"
#include "format/archive.h"

namespace {

class CoderIOTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTable(); }
};

// The pending-file queue's side of the pack channel.
struct SlotRecorder : PackChannelOwner {
  bool NoteSourceData(uint32_t crcRegister, int64_t addedBytes) override {
    crc = crcRegister;
    bytes += addedBytes;
    return hasSlot;
  }
  EntryHead* CurrentHead() override { return nullptr; }
  int64_t ReservedPosition() override { return 0; }
  void SetReservedPosition(int64_t) override {}
  bool hasSlot = true;
  uint32_t crc = 0;
  int64_t bytes = 0;
};

TEST_F(CoderIOTest, PackPercentRunsOverTheWholeUpdate) {
  const std::string data(300, 'p');
  for (bool quiet : {false, true}) {
    Archive target;
    target.PackProgressTotal = 400;  // two files of 300 and 100 bytes
    target.Options()->NoPercentage = quiet;
    SlotRecorder slot;
    CoderIO io;
    io.Owner = &slot;
    io.AttachFiles(nullptr, &target);
    io.SetMemorySource(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()));
    uint8_t out[100];
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) io.ReadSource(out, 100);
    io.ReadSource(out, 100);  // the end: still 75 %, not printed again
    // The next file of the same update goes on from there.
    io.SetMemorySource(reinterpret_cast<const uint8_t*>(data.data()), 100);
    io.ReadSource(out, 100);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, quiet ? "" : "\b\b\b\b 25%\b\b\b\b 50%\b\b\b\b 75%\b\b\b\b100%");
    EXPECT_EQ(slot.bytes, 400);
    EXPECT_EQ(slot.crc, io.SourceCrc);
  }
}

}  // namespace
