// The block reader over hand-built archives: recognition behind modules,
// every field of file and data headers, the old format, and damaged or
// crafted copies that must be refused or cut short without harm.
#include <gtest/gtest.h>

#include <cstring>

#include "base/options.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/builder_helpers.h"

using namespace fixture;

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    ErrState.Clear();
  }
  // Opens the bytes as an archive; false when they are not one.
  bool Open(Archive& archive, const std::string& bytes, bool acceptDamaged = false) {
    std::string path = dir_.Write("a.kez", bytes);
    if (!archive.Open(path.c_str())) return false;
    return archive.Recognise(acceptDamaged);
  }
  ScratchDir dir_;
};

TEST_F(ReaderTest, SmallestArchiveReadsMainHeaderThenEndBlock) {
  Archive archive;
  ASSERT_TRUE(Open(archive, SmallestArchive()));
  EXPECT_EQ(archive.MarkerOffset, 0u);
  EXPECT_FALSE(archive.IsOldFormat);
  EXPECT_EQ(archive.MainHead.HeaderSize, 13);
  archive.Seek(archive.MarkerOffset);
  EXPECT_EQ(archive.ReadBlock(), 13);
  EXPECT_EQ(archive.LastBlockType, BlockType::Archive);
  EXPECT_EQ(archive.CurrentBlockOffset, 7);
  archive.SkipBlock();
  EXPECT_EQ(archive.ReadBlock(), 7);
  EXPECT_EQ(archive.LastBlockType, BlockType::End);
  EXPECT_EQ(archive.EndBlock.Flags, BlockFlag::DropOnChange);
  archive.SkipBlock();
  EXPECT_EQ(archive.ReadBlock(), 0);
  EXPECT_EQ(ErrState.Code, 0);
}

TEST_F(ReaderTest, MarkerBehindModuleIsFoundOnlyWithinTheLimit) {
  struct Case {
    size_t moduleSize;
    bool found;
  } cases[] = {{7, true}, {70000, true}, {262128, true}, {262129, false}, {262135, false},
               {1, false}, {6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moduleSize);
    Archive archive;
    std::string module(c.moduleSize, 'M');
    bool ok = Open(archive, module + SmallestArchive());
    EXPECT_EQ(ok, c.found);
    if (ok) {
      EXPECT_EQ(archive.MarkerOffset, c.moduleSize);
    }
  }
}

TEST_F(ReaderTest, FirstOfTwoMarkersWins) {
  std::string module(100, 'x');
  std::string bytes = module + SmallestArchive() + std::string(50, 'y') + SmallestArchive();
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  EXPECT_EQ(archive.MarkerOffset, 100u);
}

TEST_F(ReaderTest, DamagedMainHeaderIsRefusedUnlessAccepted) {
  std::string bytes = Marker() + MainHead(0, "", true) + EndBlock();
  Archive refused;
  EXPECT_FALSE(Open(refused, bytes));
  Archive accepted;
  EXPECT_TRUE(Open(accepted, bytes, true));
}

TEST_F(ReaderTest, NotAnArchive) {
  const std::string cases[] = {"", "Kez!", std::string(5000, 'K'), "Kez!\x1A\x07\x01 rest"};
  for (const std::string& bytes : cases) {
    Archive archive;
    EXPECT_FALSE(Open(archive, bytes));
  }
}

TEST_F(ReaderTest, FileHeaderFieldsWideNameSaltAndExtendedTimes) {
  Entry e;
  e.flags = 0x8000 | EntryFlag::WideName | EntryFlag::Salt | EntryFlag::ExtTime | EntryFlag::Solid;
  // 8-bit "abc", zero, stream: H=1, one plain run of 3.
  e.nameField = std::string("dir/abc\0\x01\xC0\x05", 11);
  e.salt = "SALTsalt";
  // Mask: modification time present, +1 s, 3 fraction bytes (5,000,000);
  // creation time with its DOS time and no fraction.
  e.extTime = Le16(0xF800) + std::string("\x40\x4B\x4C", 3) + Le32(0x3D6B7C21);
  e.data = "xyz";
  e.unpackedSize = 3;
  e.host = 3;
  e.dataCrc = 0x12345678;
  std::string bytes = Marker() + MainHead() + EntryBlock(e) + EndBlock();
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  archive.Seek(archive.MarkerOffset);
  archive.ReadBlock();
  archive.SkipBlock();
  ASSERT_GT(archive.ReadBlock(), 0);
  const EntryHead& h = archive.FileHead;
  EXPECT_EQ(archive.LastBlockType, BlockType::File);
  EXPECT_STREQ(h.Name, "dir\\abc");
  // The stream spells the first 7 units from the 8-bit name; '/' becomes '\'.
  std::u16string wide(reinterpret_cast<const char16_t*>(h.WideName));
  EXPECT_EQ(wide, u"dir\\abc");
  EXPECT_EQ(std::memcmp(h.Salt, "SALTsalt", 8), 0);
  EXPECT_EQ(h.FullPackedSize, 3);
  EXPECT_EQ(h.DataCrc, 0x12345678u);
  EXPECT_EQ(h.Host, 3);
  EXPECT_EQ(h.ModifiedTime.Second, 3u);  // DOS 2 s + 1 s
  EXPECT_EQ(h.ModifiedTime.Fraction, 5000000u);
  EXPECT_TRUE(h.CreatedTime.IsSet());
  EXPECT_FALSE(h.AccessedTime.IsSet());
  // A Unix-host entry that is no directory reads as a plain file.
  EXPECT_EQ(h.Attributes, 0x20u);
  EXPECT_EQ(archive.NextBlockOffset, archive.CurrentBlockOffset + h.HeaderSize + 3);
  EXPECT_FALSE(archive.DamagedHeader);
}

TEST_F(ReaderTest, LargeSizesPutNameAtOffsetForty) {
  Entry e;
  e.flags = 0x8000 | EntryFlag::LargeSizes;
  e.packedHigh = 0;
  e.unpackedSize = 5;
  e.unpackedHigh = 2;
  e.nameField = "big";
  std::string bytes = Marker() + MainHead() + EntryBlock(e) + EndBlock();
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  ASSERT_EQ(archive.FindBlock(BlockType::File), 43);
  EXPECT_STREQ(archive.FileHead.Name, "big");
  EXPECT_EQ(archive.FileHead.FullUnpackedSize, (int64_t(2) << 32) + 5);
  EXPECT_EQ(archive.FileHeadFixedSize(), 40);
}

TEST_F(ReaderTest, DataHeaderInlineBytesAndRecoveryCount) {
  Entry rr;
  rr.type = 0x7A;
  rr.flags = 0xC000;
  rr.nameField = "RR";
  rr.inlineBytes = "Protect+" + Le32(7) + Le32(100) + Le32(0);
  std::string bytes = Marker() + MainHead(ArchiveFlag::HasRecovery) + EntryBlock(rr) + EndBlock();
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  EXPECT_EQ(archive.RecoverySectorCount(true), 7);
  ASSERT_EQ(archive.FindDataHeader("RR"), 54);
  EXPECT_EQ(archive.DataHead.InlineBytes.Count, 20);
}

TEST_F(ReaderTest, CommentDataHeaderWithBadCrcKeepsGoingUnderMarkedName) {
  Entry cmt;
  cmt.type = 0x7A;
  cmt.nameField = "CMT";
  cmt.badCrc = true;
  std::string bytes = Marker() + MainHead() + EntryBlock(cmt) + StoredFile("f", "data") + EndBlock();
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  ASSERT_GT(archive.FindBlock(BlockType::DataHeader), 0);
  EXPECT_STREQ(archive.DataHead.Name, "CMT- ???");
  EXPECT_TRUE(archive.DamagedHeader);
  EXPECT_EQ(ErrState.Code, 1);
  archive.SkipBlock();
  ASSERT_GT(archive.ReadBlock(), 0);
  EXPECT_STREQ(archive.FileHead.Name, "f");
}

// A kind the reader does not know is skipped whole; when its header CRC
// does not match it is damage (a changed kind byte of a file header makes
// one), reported with exit code 3 and marked for the commands that rewrite.
// The old kinds are met on their own the same way (0x75 and 0x76 are one
// bit from a file header), except the sign block the main header points at,
// whose signature covers its own CRC field. A sign block anywhere else is
// checked, with the packed size of the file header it may have been.
TEST_F(ReaderTest, UnknownKindIsSkippedWholeAndAWrongCrcIsDamage) {
  struct Kind {
    uint8_t type;
    uint16_t flags;
    std::string body;  // after the prefix; data follows for 0x70
    bool crcChecked;
    uint32_t authPos = 0;  // the main header's pointer
  } kinds[] = {
      {0x70, 0x8000, Le32(100), true},
      {0x75, 0, std::string(6, '\0') + "text", true},
      {0x76, 0, std::string(7, '\0') + "record", true},
      {0x78, 0x8000, Le32(0) + std::string(11, '\0') + "Protect!", true},
      {0x79, 0, std::string(8, '\0'), false, 20},
      {0x79, 0, std::string(8, '\0'), true},
      {0x79, 0x8000, Le32(100) + std::string(4, '\0'), true},
  };
  for (const Kind& k : kinds) {
    for (bool badCrc : {false, true}) {
      SCOPED_TRACE(std::to_string(k.type) + (badCrc ? " bad" : " good"));
      ErrState.Clear();
      std::string block = Block(k.type, k.flags, k.body, badCrc);
      if (k.type != 0x78 && (k.flags & 0x8000)) block += std::string(100, 'd');  // skipped whole
      if (k.type == 0x75) {  // its CRC covers the fixed fields alone
        uint16_t crc = uint16_t(HeaderCrcOf(block, 13) ^ (badCrc ? 1 : 0));
        block[0] = char(crc);
        block[1] = char(crc >> 8);
      }
      if (k.type == 0x70) {
        ASSERT_EQ(block.size(), 111u);
      }
      std::string main = k.authPos != 0 ? Block(0x73, 0, Le16(0) + Le32(k.authPos)) : MainHead();
      std::string bytes = Marker() + main + block + StoredFile("after", "x") + EndBlock();
      Archive archive;
      ASSERT_TRUE(Open(archive, bytes));
      bool seenAfter = false;
      while (archive.ReadBlock() > 0) {
        if (archive.Prefix.Type == BlockType::File) seenAfter = std::string(archive.FileHead.Name) == "after";
        archive.SkipBlock();
      }
      EXPECT_TRUE(seenAfter);
      bool damage = badCrc && k.crcChecked;
      EXPECT_EQ(archive.DamagedHeader, damage);
      EXPECT_EQ(ErrState.Code, damage ? 3 : 0);
    }
  }
}

// A main header met anywhere but in its place (a file header whose kind
// byte changed, or a crafted block) is passed over: the archive's own flags
// and authenticity position stay as its real main header says.
TEST_F(ReaderTest, MainHeaderOutOfPlaceChangesNothing) {
  std::string stray = Block(0x73, ArchiveFlag::HasRecovery | ArchiveFlag::Locked, Le16(0) + Le32(77));
  std::string bytes = Marker() + MainHead() + stray + StoredFile("after", "x") + EndBlock();
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  EXPECT_STREQ(archive.FileHead.Name, "after");
  EXPECT_EQ(archive.MainHead.Flags, 0);
  EXPECT_EQ(archive.MainHead.AuthPos, 0u);
  EXPECT_FALSE(archive.DamagedHeader);
}

TEST_F(ReaderTest, TruncatedDataReportsUnexpectedEnd) {
  std::string bytes = Marker() + MainHead() + StoredFile("f", std::string(1000, 'z'));
  bytes.resize(bytes.size() - 500);
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  archive.SkipBlock();
  EXPECT_EQ(archive.ReadBlock(), 0);
  EXPECT_EQ(ErrState.Code, 1);
}

TEST_F(ReaderTest, CraftedHeadersStopReadingWithoutHarm) {
  Entry huge;
  huge.flags = 0x8000 | EntryFlag::LargeSizes;
  huge.packedHigh = 0xFFFFFFFF;  // beyond any file: must not wrap offsets
  huge.nameField = "h";
  Entry longName;
  longName.nameField = std::string(5000, 'n');
  Entry nameBeyondHeader;
  nameBeyondHeader.nameField = "short";
  nameBeyondHeader.nameLength = 4000;  // claims more than the header holds
  struct Case {
    const char* what;
    std::string block;
  } cases[] = {
      {"header size below 7", Block(0x74, 0, "", false, 3)},
      {"huge packed size", EntryBlock(huge)},
      {"prefix cut short", std::string("\x01\x02\x74", 3)},
      {"name field past the header", EntryBlock(nameBeyondHeader)},
      {"zero-size old comment", Block(0x75, 0, std::string(6, '\0'), false, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrState.Clear();
    Archive archive;
    ASSERT_TRUE(Open(archive, Marker() + MainHead() + c.block));
    archive.Seek(archive.MarkerOffset);
    // Reading ends after a bounded number of blocks.
    int blocks = 0;
    while (archive.ReadBlock() != 0 && blocks < 10) {
      archive.SkipBlock();
      blocks++;
    }
    EXPECT_LT(blocks, 10);
  }
  // A name field of 5,000 bytes keeps 1023 and still finds the next block.
  Archive archive;
  ASSERT_TRUE(Open(archive, Marker() + MainHead() + EntryBlock(longName) + StoredFile("g", "1") + EndBlock()));
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  EXPECT_EQ(std::strlen(archive.FileHead.Name), 1023u);
  archive.SkipBlock();
  ASSERT_GT(archive.ReadBlock(), 0);
  EXPECT_STREQ(archive.FileHead.Name, "g");
}

TEST_F(ReaderTest, EmptyWideNameClearsTheFlag) {
  Entry e;
  e.flags = 0x8000 | EntryFlag::WideName;
  e.nameField = std::string("n\0\x01\x00", 4);  // stream: H, empty flag byte
  Archive archive;
  ASSERT_TRUE(Open(archive, Marker() + MainHead() + EntryBlock(e) + EndBlock()));
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  EXPECT_EQ(archive.FileHead.Flags & EntryFlag::WideName, 0);
  EXPECT_EQ(archive.FileHead.WideName[0], 0);
}

TEST_F(ReaderTest, OldVersionDirectoryAndUpperCaseNames) {
  Entry dir;
  dir.version = 15;
  dir.attributes = 0x10;
  dir.nameField = "a/b.txt";
  Archive archive;
  archive.Options()->NameCase = 1;
  ASSERT_TRUE(Open(archive, Marker() + MainHead() + EntryBlock(dir) + EndBlock()));
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  EXPECT_TRUE(archive.EntryIsDirectory());
  EXPECT_STREQ(archive.FileHead.Name, "A\\B.TXT");
}

TEST_F(ReaderTest, LaterVolumeIsSeenInThePreRead) {
  std::string bytes = Marker() + MainHead(ArchiveFlag::Volume) +
                      StoredFile("part", "abc", EntryFlag::ContinuedFromPrev) + EndBlock();
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  EXPECT_TRUE(archive.IsVolume);
  EXPECT_TRUE(archive.IsLaterVolume);
  Archive first;
  ASSERT_TRUE(Open(first, Marker() + MainHead(ArchiveFlag::Volume | ArchiveFlag::FirstVolume) +
                              StoredFile("part", "abc") + EndBlock()));
  EXPECT_FALSE(first.IsLaterVolume);
}

TEST_F(ReaderTest, OldFormatEntries) {
  OldEntry v13;
  v13.name = "OLD.TXT";
  v13.data = "hello";
  v13.unpackedSize = 5;
  v13.checksum = 0x1234;
  v13.version = 2;
  OldEntry v10 = v13;
  v10.name = "B.TXT";
  v10.version = 0;
  v10.method = 3;
  std::string bytes = OldMainHead(0x08) + OldEntryBlock(v13) + OldEntryBlock(v10);
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  EXPECT_TRUE(archive.IsOldFormat);
  EXPECT_TRUE(archive.IsSolid);
  ASSERT_GT(archive.FindBlock(BlockType::File), 0);
  EXPECT_STREQ(archive.FileHead.Name, "OLD.TXT");
  EXPECT_EQ(archive.FileHead.NeededVersion, 13);
  EXPECT_EQ(archive.FileHead.DataCrc, 0x1234u);
  EXPECT_EQ(archive.FileHead.Method, '0');
  archive.SkipBlock();
  ASSERT_GT(archive.ReadBlock(), 0);
  EXPECT_STREQ(archive.FileHead.Name, "B.TXT");
  EXPECT_EQ(archive.FileHead.NeededVersion, 10);
  EXPECT_EQ(archive.FileHead.Method, '3');
  archive.SkipBlock();
  EXPECT_EQ(archive.ReadBlock(), 0);
  EXPECT_EQ(ErrState.Code, 0);
}

TEST_F(ReaderTest, OldFormatHeaderThatDoesNotAdvanceStops) {
  OldEntry stuck;
  stuck.name = "X";
  stuck.headerSize = 0;  // with no data the next header would start here again
  Archive archive;
  ASSERT_TRUE(Open(archive, OldMainHead() + OldEntryBlock(stuck)));
  archive.Seek(0);
  archive.ReadBlock();
  archive.SkipBlock();
  EXPECT_EQ(archive.ReadBlock(), 0);
  EXPECT_TRUE(archive.DamagedHeader);
}

// Reads every block of the bytes; returns the number of blocks read.
int ReadAll(Archive& archive) {
  int blocks = 0;
  archive.Seek(archive.MarkerOffset);
  while (archive.IsOpen() && archive.ReadBlock() != 0 && blocks < 1000) {
    archive.SkipBlock();
    blocks++;
  }
  return blocks;
}

TEST_F(ReaderTest, EveryTruncationAndByteFlipIsReadSafely) {
  Entry wide;
  wide.flags = 0x8000 | EntryFlag::WideName | EntryFlag::ExtTime | EntryFlag::Salt;
  wide.nameField = std::string("ab\\c\0\x04\x40\x16\x00\x30", 10);
  wide.salt = "saltsalt";
  wide.extTime = Le16(0xFB00) + "\x01\x02\x03" + Le32(0x3D6B7C21);
  wide.data = "0123456789";
  Entry rr;
  rr.type = 0x7A;
  rr.flags = 0xC000;
  rr.nameField = "RR";
  rr.inlineBytes = "Protect+" + Le32(2) + Le32(5) + Le32(0);
  OldEntry old;
  old.name = "OLD.BIN";
  old.data = "xyz";
  const std::string samples[] = {
      Marker() + MainHead() + EntryBlock(wide) + EntryBlock(rr) + Block(0x77, 0x8000, Le32(3) + Le16(0x105) + "\x01" + std::string(12, 9)) + "eee" + EndBlock(0x4007, 1),
      OldMainHead(0x08) + OldEntryBlock(old) + OldEntryBlock(old),
  };
  for (const std::string& sample : samples) {
    for (size_t cut = 0; cut <= sample.size(); cut++) {
      ErrState.Clear();
      Archive archive;
      CopyText(archive.Options()->Password, "x", 128);  // no prompt for encrypted heads
      if (Open(archive, sample.substr(0, cut), true)) ReadAll(archive);
    }
    for (size_t at = 0; at < sample.size(); at++) {
      for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
        std::string damaged = sample;
        damaged[at] = char(damaged[at] ^ flip);
        ErrState.Clear();
        Archive archive;
        CopyText(archive.Options()->Password, "x", 128);
        if (Open(archive, damaged, true)) {
          EXPECT_LT(ReadAll(archive), 1000);
        }
      }
    }
  }
}

TEST_F(ReaderTest, OldFormatBehindModule) {
  std::string bytes = std::string(500, 'M') + OldMainHead() + OldEntryBlock(OldEntry{});
  Archive archive;
  ASSERT_TRUE(Open(archive, bytes));
  EXPECT_TRUE(archive.IsOldFormat);
  EXPECT_EQ(archive.MarkerOffset, 500u);
}

}  // namespace
