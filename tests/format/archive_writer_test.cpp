// The block writer: exact bytes of the small blocks, entry headers read
// back by the reader, extended times, end-block padding of volumes, and
// encrypted headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/options.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/builder_helpers.h"

using namespace fixture;

namespace {

// The round-trip tests pass one file, a.kez, through two Archive objects. The first creates it,
// emits the marker, the main header and further blocks in file order, and closes it. The second
// opens the result, so state left in the writer's memory cannot hide a wrong byte on disk.
// Recognition has to succeed before blocks are looked up, and ErrState is shared by both objects.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Header and volume CRCs depend on this table, so it is built before a block is written or
    // read.
    BuildCrcTable();
    // ErrState outlives a test. A code left over from an earlier one would upset the checks for 0
    // and 3 below.
    ErrState.Clear();
  }
  // Creates a.kez for writing through the archive.
  void Create(Archive& archive) { ASSERT_TRUE(archive.Create(dir_.Path("a.kez").c_str())); }
  // Passing false refuses a damaged main header, so a writer that stores a wrong CRC there fails
  // at this step.
  bool Reopen(Archive& archive) {
    return archive.Open(dir_.Path("a.kez").c_str()) && archive.Recognise(false);
  }
  ScratchDir dir_;
};

// Fixes the date and minute so that cases differ just in what extended times add: the odd second,
// which a DOS time with its 2-second steps cannot hold, and the fraction in units of 100 ns
// (5000000 is half a second).
DateTime Time(uint32_t second, uint32_t fraction) {
  DateTime t;
  t.Year = 2010;
  t.Month = 11;
  t.Day = 11;
  t.Hour = 12;
  t.Minute = 0;
  t.Second = second;
  t.Fraction = fraction;
  return t;
}

// Takes the length from Count, since encoded fields contain zero bytes that would end a C string
// early.
std::string Bytes(const GrowBuffer<uint8_t>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Items), size_t(buffer.Count));
}

TEST(ExtTimes, FieldForPrecisions) {
  struct Case {
    const char* what;
    DateTime modified;
    DateTime created;
    // A precision p above 1 keeps the top p - 1 bytes of the three-byte fraction: 4 keeps three, 2
    // keeps one. Precision 1 keeps whole seconds, and 0 leaves the time out.
    int32_t precisions[4];
    // Starts with a little-endian 16-bit mask whose top four bits describe the modification time:
    // 8 for present, 4 for one extra second, and the low two bits for the number of fraction
    // bytes. 12:00:01.5 gives 8 + 4 + 3 = F, then 5000000 = 0x4C4B40 low byte first. An even
    // second without a kept fraction adds nothing to the DOS time, so the field is empty. A
    // creation time uses the next four bits and brings its own DOS time.
    std::string field;
  } cases[] = {
      {"odd second, seconds only", Time(1, 0), DateTime(), {1, 0, 0, 0}, std::string("\x00\xC0", 2)},
      {"even second, no fraction", Time(2, 0), DateTime(), {4, 0, 0, 0}, ""},
      {"even second, precision 1", Time(2, 1234), DateTime(), {1, 0, 0, 0}, ""},
      {"12:00:01.5 full precision", Time(1, 5000000), DateTime(), {4, 0, 0, 0},
       std::string("\x00\xF0\x40\x4B\x4C", 5)},
      {"one fraction byte", Time(2, 5000000), DateTime(), {2, 0, 0, 0}, std::string("\x00\x90\x4C", 3)},
      {"all precisions zero", Time(1, 5000000), Time(3, 0), {0, 0, 0, 0}, ""},
      {"creation time", Time(2, 0), Time(4, 0), {4, 1, 0, 0},
       std::string("\x00\x08", 2) + Le32(Time(4, 0).ToDosTime())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryHead entry;
    entry.ModifiedTime = c.modified;
    entry.CreatedTime = c.created;
    GrowBuffer<uint8_t> out;
    Archive::EncodeExtTimes(entry, c.precisions, out);
    EXPECT_EQ(Bytes(out), c.field);
  }
}

TEST_F(WriterTest, SmallestArchiveHasTheExactBytes) {
  {
    Archive archive;
    Create(archive);
    archive.EmitBlock(BlockType::Marker);
    archive.EmitBlock(BlockType::Archive);
    archive.WriteEndBlock(false);
    archive.Close();
  }
  EXPECT_EQ(dir_.Read("a.kez"), SmallestArchive());
  std::string mainHead = dir_.Read("a.kez").substr(7, 13);
  // Spells out the header without its two CRC bytes, independently of the fixture's builder: kind
  // 0x73, zero flags, size 13 and six zero bytes. The explicit length 11 is needed because the
  // literal contains zeros.
  EXPECT_EQ(mainHead.substr(2), std::string("\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00", 11));
}

TEST_F(WriterTest, EntryHeadersReadBackFieldForField) {
  // The hex escape ends at the letter x, which is no hex digit, so this is the single unit U+0416.
  // The 8-bit name below has a question mark in its place.
  const char16_t wideName[] = u"d/\x0416x.txt";
  {
    Archive archive;
    Create(archive);
    archive.Options()->TimeModifiedPrecision = 4;
    archive.Options()->TimeAccessedPrecision = 3;
    archive.EmitBlock(BlockType::Marker);
    archive.EmitBlock(BlockType::Archive);
    EntryHead& h = archive.FileHead;
    CopyText(h.Name, "d/?x.txt", kNameBufferSize);
    // The size of the array includes the terminating zero unit.
    std::memcpy(h.WideName, wideName, sizeof(wideName));
    // ExtTime is not set here, yet it is expected after reading back: the writer has to add it
    // when the times need the extra field.
    h.Flags = BlockFlag::HasDataSize | EntryFlag::WideName | EntryFlag::Salt | EntryFlag::LargeSizes;
    h.SetPackedSize(4);
    // Needs both halves of a 64-bit size, 3 in the high part and 7 in the low part, hence
    // LargeSizes above.
    h.SetUnpackedSize((int64_t(3) << 32) + 7);
    h.Host = HostSystem::Os2;
    h.DataCrc = 0xCAFEBABE;
    h.ModifiedTime = Time(7, 1234567);
    // The DOS time can hold second 6 but not 7. The missing second and the fraction have to travel
    // in the extended times.
    h.ModTime = h.ModifiedTime.ToDosTime();
    h.AccessedTime = Time(9, 2000000);
    h.NeededVersion = 29;
    h.Method = '3';
    h.Attributes = 0x21;
    std::memcpy(h.Salt, "12345678", 8);
    // Has to follow the names, flags and times, which decide the header's length, and come before
    // the header is emitted.
    archive.SizeEntryHead();
    archive.EmitBlock(BlockType::File);
    // The four bytes match the packed size set above. The reader skips by that size, so a
    // different amount would make it miss the end block.
    archive.Write("DATA", 4);
    archive.WriteEndBlock(false);
    archive.Close();
  }
  Archive archive;
  ASSERT_TRUE(Reopen(archive));
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  const EntryHead& h = archive.FileHead;
  EXPECT_FALSE(archive.DamagedHeader);
  EXPECT_STREQ(h.Name, "d\\?x.txt");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(h.WideName)), u"d\\\x0416x.txt");
  EXPECT_EQ(h.FullPackedSize, 4);
  EXPECT_EQ(h.FullUnpackedSize, (int64_t(3) << 32) + 7);
  EXPECT_EQ(h.DataCrc, 0xCAFEBABEu);
  EXPECT_EQ(h.Host, HostSystem::Os2);
  EXPECT_EQ(std::memcmp(h.Salt, "12345678", 8), 0);
  EXPECT_TRUE(h.ModifiedTime.Equals(Time(7, 1234567)));
  // Precision 3 keeps the top two of the three fraction bytes.
  EXPECT_EQ(h.AccessedTime.Fraction, 2000000u & 0xFFFF00u);
  // Second 9 is stored as DOS second 8 plus the extra-second bit. The fraction 2000000 is 0x1E8480
  // and comes back as 0x1E8400, or 1999872.
  EXPECT_EQ(h.AccessedTime.Second, 9u);
  EXPECT_NE(h.Flags & EntryFlag::ExtTime, 0);
  // NameLength: 8-bit name, a zero byte, the stream.
  EXPECT_GT(h.NameLength, std::strlen("d/?x.txt") + 1);
  archive.SkipBlock();
  ASSERT_GT(archive.ReadBlock(), 0);
  EXPECT_EQ(archive.LastBlockType, BlockType::End);
}

TEST_F(WriterTest, DataHeaderWithInlineBytes) {
  {
    Archive archive;
    Create(archive);
    archive.EmitBlock(BlockType::Marker);
    archive.EmitBlock(BlockType::Archive);
    EntryHead& d = archive.DataHead;
    CopyText(d.Name, "RR", kNameBufferSize);
    // This test sizes the header by hand instead of calling SizeEntryHead, so the name length must
    // be filled in too.
    d.NameLength = 2;
    d.Flags = BlockFlag::DropOnChange | BlockFlag::HasDataSize;
    std::string inlineBytes = "Protect+" + Le32(3) + Le32(9) + Le32(0);
    d.InlineBytes.SetSize(20);
    std::memcpy(d.InlineBytes.Items, inlineBytes.data(), 20);
    // 32 fixed bytes, the 2-byte name and 20 inline bytes make 54, the size the reader must report
    // later.
    d.HeaderSize = 32 + 2 + 20;
    archive.EmitBlock(BlockType::DataHeader);
    EXPECT_EQ(archive.Tell(), 20 + 54);
    archive.WriteEndBlock(false);
    archive.Close();
  }
  Archive archive;
  ASSERT_TRUE(Reopen(archive));
  ASSERT_EQ(archive.FindDataHeader("RR"), 54);
  // Comes from the first number after the 8-byte "Protect+" text in the inline bytes.
  EXPECT_EQ(archive.ParitySectors, 3);
  EXPECT_FALSE(archive.DamagedHeader);
}

TEST_F(WriterTest, VolumeEndBlockPadsSmallGaps) {
  struct Case {
    // With volumes of 100000 bytes, data ending at 99482 leaves 518: the 18-byte end block grows
    // by 500 and fills the volume exactly. Data ending at 98882 leaves 1118, a gap too large to
    // pad. The last case has no next volume and keeps the plain 18 bytes, which are the 7 of a
    // bare end block plus 11 for the fields its flags announce.
    int64_t endOfData;
    bool nextVolume;
    int64_t headerSize;
  } cases[] = {{99482, true, 518}, {98882, true, 18}, {99382, false, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endOfData);
    {
      Archive archive;
      Create(archive);
      archive.Options()->VolumeSize = 100000;
      // Both are set by hand: IsVolume is state of the Archive object, while the header flag is
      // what goes into the file.
      archive.IsVolume = true;
      archive.MainHead.Flags = ArchiveFlag::Volume;
      archive.EmitBlock(BlockType::Marker);
      archive.EmitBlock(BlockType::Archive);
      // The marker and main header already take 7 + 13 = 20 bytes.
      std::string filler(size_t(c.endOfData - 20), 'f');
      archive.Write(filler.data(), int32_t(filler.size()));
      archive.WriteEndBlock(c.nextVolume);
      EXPECT_EQ(archive.EndBlock.HeaderSize, c.headerSize);
      archive.Close();
    }
    std::string bytes = dir_.Read("a.kez");
    ASSERT_EQ(int64_t(bytes.size()), c.endOfData + c.headerSize);
    // The volume CRC covers every byte before the end block.
    std::string before = bytes.substr(0, size_t(c.endOfData));
    Archive archive;
    ASSERT_TRUE(Reopen(archive));
    // The filler is not made of blocks, so the reader cannot walk over it and is placed on the end
    // block directly.
    archive.Seek(c.endOfData);
    ASSERT_EQ(archive.ReadBlock(), c.headerSize);
    EXPECT_EQ(archive.EndBlock.VolumeCrc, Crc32Of(before));
    uint16_t expected = BlockFlag::DropOnChange | EndFlag::VolumeCrc | EndFlag::ReservedTail |
                        (c.nextVolume ? EndFlag::NextVolume : 0);
    EXPECT_EQ(archive.EndBlock.Flags, expected);
  }
}

TEST_F(WriterTest, NoEndBlockSwitchKeepsEndsOfVolumesThatContinue) {
  Archive archive;
  Create(archive);
  archive.Options()->NoEndBlock = true;
  archive.EmitBlock(BlockType::Marker);
  archive.EmitBlock(BlockType::Archive);
  archive.WriteEndBlock(false);
  // Still just the marker and main header: the switch suppressed the end block.
  EXPECT_EQ(archive.Tell(), 20);
  archive.WriteEndBlock(true);
  // A volume that continues gets its end block despite the switch, here the bare 7 bytes.
  EXPECT_EQ(archive.Tell(), 27);
}

TEST_F(WriterTest, EncryptedHeadersNeedTheRightPassword) {
  {
    Archive archive;
    Create(archive);
    CopyText(archive.Options()->Password, "secret", 128);
    // The object's state and the main header flag have to agree: one concerns the headers being
    // written, the other tells a reader that they are encrypted.
    archive.HeadsEncrypted = true;
    archive.MainHead.Flags = ArchiveFlag::EncryptedHeads;
    archive.EmitBlock(BlockType::Marker);
    archive.EmitBlock(BlockType::Archive);
    CopyText(archive.FileHead.Name, "hidden.txt", kNameBufferSize);
    archive.FileHead.Flags = BlockFlag::HasDataSize;
    archive.FileHead.SetPackedSize(3);
    archive.SizeEntryHead();
    int64_t start = archive.Tell();
    archive.EmitBlock(BlockType::File);
    // 8 salt bytes, then the header padded to whole blocks.
    EXPECT_EQ(archive.Tell() - start, 8 + (archive.FileHead.HeaderSize + 15) / 16 * 16);
    archive.Write("abc", 3);
    archive.WriteEndBlock(false);
    archive.Close();
  }
  EXPECT_EQ(dir_.Read("a.kez").find("hidden"), std::string::npos);
  {
    Archive archive;
    // The password must be in place before Recognise, which fails below when given a wrong one.
    CopyText(archive.Options()->Password, "secret", 128);
    ASSERT_TRUE(Reopen(archive));
    ASSERT_GT(archive.FindBlock(BlockType::File), 0);
    EXPECT_STREQ(archive.FileHead.Name, "hidden.txt");
    archive.SkipBlock();
    ASSERT_GT(archive.ReadBlock(), 0);
    EXPECT_EQ(archive.LastBlockType, BlockType::End);
    EXPECT_EQ(ErrState.Code, 0);
  }
  Archive wrong;
  CopyText(wrong.Options()->Password, "guess", 128);
  ASSERT_TRUE(wrong.Open(dir_.Path("a.kez").c_str()));
  // Opening the file succeeds; the wrong password shows up here, as damage with exit code 3, and
  // the archive is closed again.
  EXPECT_FALSE(wrong.Recognise(false));
  EXPECT_EQ(ErrState.Code, 3);
  EXPECT_FALSE(wrong.IsOpen());
}

TEST_F(WriterTest, RefuseModifyChecks) {
  struct Case {
    bool old, locked, volume, later;
    // Bits that lift a refusal. In these cases 1 permits a locked archive, 2 permits volumes
    // including later ones, and 4 permits a volume unless it is a later one. The old format stays
    // refused even with 7, the three bits together.
    int32_t checks;
    bool refused;
  } cases[] = {
      {true, false, false, false, 7, true},   {false, true, false, false, 0, true},
      {false, true, false, false, 1, false},  {false, false, true, false, 0, true},
      {false, false, true, false, 4, false},  {false, false, true, true, 4, true},
      {false, false, true, true, 2, false},   {false, false, false, false, 0, false},
  };
  for (const Case& c : cases) {
    // No file is opened: the answer depends on these four state flags and the argument.
    Archive archive;
    archive.IsOldFormat = c.old;
    archive.IsLocked = c.locked;
    archive.IsVolume = c.volume;
    archive.IsLaterVolume = c.later;
    EXPECT_EQ(archive.RefuseModify(c.checks), c.refused);
  }
}

}  // namespace
