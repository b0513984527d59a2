// Volumes: the first volume's numbered name, the space a volume may take,
// and a split entry written across two volumes and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/options.h"
#include "base/error_state.h"
#include "codec/coder_io.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/builder_helpers.h"
#include "format/volumes.h"

using namespace fixture;

namespace {

// Checks volumes from plain arithmetic up to real files. Two tables fix the first volume's name
// and the space left in a volume. One test then writes an entry in two parts, carrying the header
// position and running CRC across the change of volume, and reads it back; the last asks for a
// volume that does not exist. Writing follows a fixed order: header, data, next volume, more data,
// then the header again once its sizes are known.
TEST(VolumeNames, FirstPartName) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t total;
    const char* expected;
  } cases[] = {
      {"arc.kez", 1000000, 10000000, "arc.part01.kez"},
      {"arc.kez", 0, 10000000, "arc.part001.kez"},
      {"arc.kez", 1000000, 0, "arc.part001.kez"},
      {"arc.KEZ", 100, 1000000, "arc.part00001.KEZ"},
      {"arc.exe", 0, 0, "arc.part001.exe"},
      {"arc.dat", 0, 0, "arc.dat.part001.kez"},
      {"dir.x/arc", 0, 0, "dir.x/arc.part001.kez"},
  };
  for (const Case& c : cases) {
    char out[1024];
    // The digits follow the expected number of volumes: 10000000 / 1000000 = 10 gives part01, and
    // 1000000 / 100 = 10000 gives part00001. A size or total of 0 gives three digits. A .kez or
    // .exe ending stays last, while .dat is kept in the name and .kez added.
    MakeFirstPartName(c.name, out, c.size, c.total);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
}

TEST(VolumeLimit, ReservesAndFloors) {
  struct Case {
    int64_t size;
    uint32_t markerOffset;
    bool encrypted;
    int64_t space;
  } cases[] = {
      {500, 0, false, 1000 - 20 - 18},
      {100000, 0, false, 100000 - 20 - 18},
      {100000, 5000, false, 100000 - 5020 - 18},
      {100000, 0, true, 100000 - 20 - 40},  // 18 rounds to 32, plus 8 of salt
      {1200, 600, false, 562},
      {1000, 900, false, 512},  // what is left is raised to the floor
  };
  for (const Case& c : cases) {
    Archive archive;
    archive.MarkerOffset = c.markerOffset;
    archive.HeadsEncrypted = c.encrypted;
    // A size of 500 is first raised to 1000, giving 962; the final floor alone would have given
    // 512. With 1000 and offset 900, 1000 - 920 - 18 = 62 is raised to 512, while 1200 with offset
    // 600 leaves 562 and stays as it is.
    SetVolumeLimit(&archive, c.size);
    EXPECT_EQ(archive.VolumeSpaceLeft, c.space) << c.size << " " << c.markerOffset;
  }
}

class SplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    ErrState.Clear();
  }
  ScratchDir dir_;
};

TEST_F(SplitTest, EntrySplitAcrossVolumesReadsBackWhole) {
  std::string name = dir_.Path("v.kez");
  {
    Archive archive;
    archive.Options()->VolumeSize = 5000;
    archive.Options()->AssumeYes = true;
    ASSERT_TRUE(archive.Create(name.c_str()));
    archive.EmitBlock(BlockType::Marker);
    archive.EmitBlock(BlockType::Archive);
    EntryHead& head = archive.FileHead;
    CopyText(head.Name, "split.bin", kNameBufferSize);
    head.Flags = BlockFlag::HasDataSize;
    head.NeededVersion = 20;
    head.Method = '0';
    archive.SizeEntryHead();
    // Remembers where the file header starts, since it is written again when the sizes are known.
    int64_t position = archive.Tell();
    archive.EmitBlock(BlockType::File);
    CoderIO channel;
    archive.Write("abc", 3);
    channel.PackedWritten = 3;
    channel.PackedCrc = Crc32Update(0xFFFFFFFF, "abc", 3);
    // The split is forced by this call, as three bytes come nowhere near the 5000 allowed.
    // position goes in by address because the header to rewrite is from now on the one in the new
    // volume.
    StartNextVolume(&archive, &head, &position, &channel);
    EXPECT_NE(head.Flags & EntryFlag::ContinuedFromPrev, 0);
    archive.Write("defg", 4);
    // The packed size counts only this volume's 4 bytes, while the unpacked size and CRC cover all
    // 7 bytes of the entry.
    head.SetPackedSize(4);
    head.SetUnpackedSize(7);
    head.DataCrc = Crc32Of("abcdefg");
    int64_t end = archive.Tell();
    archive.Seek(position);
    archive.EmitBlock(BlockType::File);
    // Back behind the data, so that finishing the archive does not overwrite the entry.
    archive.Seek(end);
    archive.FinishNewArchive(0, false);
  }
  ASSERT_TRUE(dir_.Exists("v.part001.kez"));
  ASSERT_TRUE(dir_.Exists("v.part002.kez"));
  EXPECT_FALSE(dir_.Exists("v.kez"));

  Archive archive;
  ASSERT_TRUE(archive.TryOpen(dir_.Path("v.part001.kez").c_str(), nullptr));
  EXPECT_EQ(archive.MainHead.Flags,
            ArchiveFlag::Volume | ArchiveFlag::FirstVolume | ArchiveFlag::NumberedVolumes);
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  EXPECT_NE(archive.FileHead.Flags & EntryFlag::ContinuesInNext, 0);
  EXPECT_EQ(archive.FileHead.FullPackedSize, 3);
  CoderIO channel;
  channel.AttachFiles(&archive, nullptr);
  channel.PackedLeft = archive.FileHead.FullPackedSize;
  // Zero-filled, so the 3 + 4 bytes read below end in a terminator when compared as a string.
  uint8_t buffer[32] = {};
  // The entry's data are the last 3 bytes of its block, so they are found by counting back from
  // the next one.
  archive.Seek(archive.NextBlockOffset - 3);
  ASSERT_EQ(archive.Read(buffer, 3), 3);
  channel.PackedCrc = Crc32Update(0xFFFFFFFF, buffer, 3);
  ASSERT_TRUE(OpenNextVolume(&archive, &channel, false, 'T'));
  EXPECT_STREQ(archive.Name(), dir_.Path("v.part002.kez").c_str());
  EXPECT_EQ(archive.MainHead.Flags, ArchiveFlag::Volume | ArchiveFlag::NumberedVolumes);
  EXPECT_TRUE(archive.IsLaterVolume);
  // The channel now counts the second part, and no further volume is expected after it.
  EXPECT_EQ(channel.PackedLeft, 4);
  EXPECT_FALSE(channel.ContinueVolumes);
  ASSERT_EQ(archive.Read(buffer + 3, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "abcdefg");
  EXPECT_EQ(archive.FileHead.DataCrc, Crc32Of("abcdefg"));
  EXPECT_EQ(ErrState.Code, 0);
}

TEST_F(SplitTest, MissingNextVolumeReopensThePrevious) {
  std::string bytes = Marker() + MainHead(ArchiveFlag::Volume | ArchiveFlag::FirstVolume | ArchiveFlag::NumberedVolumes) +
                      StoredFile("f", "abc", EntryFlag::ContinuesInNext) + EndBlock(0x4001);
  std::string path = dir_.Write("m.part1.kez", bytes);
  Archive archive;
  ASSERT_TRUE(archive.TryOpen(path.c_str(), nullptr));
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  // Taken after the header is read, so the check below shows that reopening also restores the
  // place in the file.
  int64_t position = archive.Tell();
  // No second part was written, so the open must fail; a null channel is passed since no data is
  // being unpacked.
  EXPECT_FALSE(OpenNextVolume(&archive, nullptr, false, 'X'));
  EXPECT_TRUE(archive.IsOpen());
  EXPECT_STREQ(archive.Name(), path.c_str());
  EXPECT_EQ(archive.Tell(), position);
}

}  // namespace
