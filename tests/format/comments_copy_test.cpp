// Comments in each stored form, data-header payloads, and the copy of an
// archive's head and entries into a rewritten archive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/comments.h"
#include "format/builder_helpers.h"

using namespace fixture;

namespace {

std::string Text(const GrowBuffer<uint8_t>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Items), size_t(buffer.Count));
}

// A stored "CMT" data header (method '0').
std::string StoredComment(const std::string& text, uint16_t extraFlags = 0, uint32_t attributes = 0) {
  Entry e;
  e.type = 0x7A;
  e.flags = uint16_t(0x8000 | extraFlags);
  e.nameField = "CMT";
  e.data = text;
  e.unpackedSize = uint32_t(text.size());
  e.dataCrc = Crc32Of(text);
  e.attributes = attributes;
  return EntryBlock(e);
}

// The old-style comment block that stands inside a main header.
std::string OldCommentBlock(const std::string& text, bool badCrc = false) {
  std::string fixed = "xx";
  fixed += char(0x75);
  fixed += Le16(0);
  // The fixed part is 7 common bytes, then 2 + 1 + 1 + 2, which makes 13; with "inner" the size is
  // 18.
  fixed += Le16(uint32_t(13 + text.size()));
  fixed += Le16(uint32_t(text.size()));
  fixed += char(29);
  fixed += '0';
  fixed += Le16(uint32_t(Crc32Of(text) & 0xFFFF));
  // Taken before the text is appended, so it covers bytes 2 to 12. The text is covered by the low
  // half of its own CRC.
  uint16_t crc = HeaderCrcOf(fixed);
  if (badCrc) crc ^= 1;
  fixed.replace(0, 2, Le16(crc));
  return fixed + text;
}

// Writes archive bytes to a file in a scratch directory and reads the comment back through
// Archive. ErrState is shared between tests, so it is cleared before each one; a code left by an
// earlier test would upset the checks of Code.
class CommentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    ErrState.Clear();
  }
  bool Open(Archive& archive, const std::string& bytes, const char* name = "a.kez") {
    std::string path = dir_.Write(name, bytes);
    return archive.Open(path.c_str()) && archive.Recognise(false);
  }
  // Drops the result of Archive::LoadComment, so a refused comment and an absent one both come
  // back as "". Tests that must tell them apart look at ErrState.Code.
  std::string LoadComment(const std::string& bytes) {
    Archive archive;
    EXPECT_TRUE(Open(archive, bytes));
    GrowBuffer<uint8_t> text;
    archive.LoadComment(text);
    return Text(text);
  }
  ScratchDir dir_;
};

TEST_F(CommentTest, EveryStoredForm) {
  // The units are a, b, c, 0 and z, and the expected "abc" requires the text to end at the zero
  // unit. The length 10 is explicit because the literal holds zero bytes.
  std::string wide = std::string("a\0b\0c\0\0\0z\0", 10);
  // Header size 14 is the 7-byte main header, a 2-byte length and 5 bytes of text.
  std::string oldFormat = OldMainHead(0x02, uint16_t(7 + 2 + 5)) + Le16(5) + "hello";
  struct Case {
    const char* what;
    std::string bytes;
    std::string comment;
  } cases[] = {
      {"data header", Marker() + MainHead() + StoredComment("the comment") + EndBlock(), "the comment"},
      {"16-bit text", Marker() + MainHead() + StoredComment(wide, 0, 1) + EndBlock(), "abc"},
      {"inside the main header", Marker() + MainHead(ArchiveFlag::OldComment, OldCommentBlock("inner")) + EndBlock(),
       "inner"},
      {"old format", oldFormat, "hello"},
      {"damaged old-style block",
       Marker() + MainHead(ArchiveFlag::OldComment, OldCommentBlock("inner", true)) + EndBlock(), ""},
      {"file comment only", Marker() + MainHead() + StoredFile("f", "1") +
                                StoredComment("mine", EntryFlag::Attached, kFileCommentAttr) + EndBlock(),
       ""},
  };
  // The last two cases expect "" for different reasons: a wrong CRC in the old block's header, and
  // a comment attached to a file, which must not pass for the archive's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadComment(c.bytes), c.comment);
  }
}

TEST_F(CommentTest, CorruptPayloadIsRefusedWithCrcCode) {
  std::string block = StoredComment("text");
  // The last 't' becomes 'T'. The header CRC still matches, so the payload's own CRC has to catch
  // the change.
  block[block.size() - 1] ^= 0x20;  // the data, not the header
  EXPECT_EQ(LoadComment(Marker() + MainHead() + block + EndBlock()), "");
  EXPECT_EQ(ErrState.Code, 3);
}

TEST_F(CommentTest, PayloadWhoseNextVolumeIsMissingIsRefused) {
  // It claims to go on in a next volume, with the CRC of no data at all.
  Entry e;
  e.type = 0x7A;
  e.flags = 0x8000 | EntryFlag::ContinuesInNext;
  e.nameField = "CMT";
  e.data = "text";
  e.unpackedSize = 4;
  // The CRC of zero bytes is ~0xFFFFFFFF = 0, so a loader that read nothing and then compared CRCs
  // would find a match. The test wants a refusal with code 3 all the same.
  e.dataCrc = 0;
  EXPECT_EQ(LoadComment(Marker() + MainHead() + EntryBlock(e) + EndBlock()), "");
  EXPECT_EQ(ErrState.Code, 3);
}

TEST_F(CommentTest, UnknownPayloadFormatIsIgnoredWithoutExitCode) {
  Entry e;
  e.type = 0x7A;
  e.nameField = "CMT";
  e.method = '9';
  e.data = "x";
  EXPECT_EQ(LoadComment(Marker() + MainHead() + EntryBlock(e) + EndBlock()), "");
  EXPECT_EQ(ErrState.Code, 0);
}

TEST_F(CommentTest, StoredCommentIsPackedAndReadsBack) {
  std::string text = "ten bytes!";
  {
    Archive archive;
    ASSERT_TRUE(archive.Create(dir_.Path("n.kez").c_str()));
    archive.EmitBlock(BlockType::Marker);
    archive.EmitBlock(BlockType::Archive);
    archive.StoreComment(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), false);
    // Even ten bytes get a packing method instead of '0' (stored), so reading them back exercises
    // unpacking too.
    EXPECT_EQ(archive.DataHead.Method, '3');
    EXPECT_EQ(archive.DataHead.FullUnpackedSize, 10);
    archive.WriteEndBlock(false);
    archive.Close();
  }
  Archive archive;
  ASSERT_TRUE(archive.Open(dir_.Path("n.kez").c_str()));
  ASSERT_TRUE(archive.Recognise(false));
  EXPECT_TRUE(archive.HasComment);
  GrowBuffer<uint8_t> loaded;
  ASSERT_TRUE(archive.LoadComment(loaded));
  EXPECT_EQ(Text(loaded), text);
}

// Tests call Rewrite first, then read new.kez with Blocks, LoadComment or an Archive of their own.
// A failed ASSERT inside Rewrite returns from Rewrite but not from the test, which goes on to its
// own checks.
class CopyTest : public CommentTest {
 protected:
  // Rewrites source.kez into new.kez through the copy-through routines.
  void Rewrite(const std::string& sourceBytes, const char* commentFile = nullptr) {
    Archive source;
    ASSERT_TRUE(Open(source, sourceBytes, "source.kez"));
    Archive target;
    ASSERT_TRUE(target.Create(dir_.Path("new.kez").c_str()));
    // The option is set before the copying starts, so that the file's text can take the place of
    // the source's comment.
    if (commentFile != nullptr) CopyText(target.Options()->CommentFile, commentFile, kNameBufferSize);
    target.CopyArchiveHead(source, true, nullptr);
    target.CopyRemainingEntries(source);
    target.WriteEndBlock(false);
    target.Close();
  }
  // Kinds and names of the blocks of new.kez after the main header.
  std::vector<std::string> Blocks() {
    Archive archive;
    std::vector<std::string> out;
    EXPECT_TRUE(archive.Open(dir_.Path("new.kez").c_str()) && archive.Recognise(false));
    while (archive.ReadBlock() != 0) {
      // Other block types add nothing to the list, so a comparison with it would not reveal them.
      if (archive.LastBlockType == BlockType::File)
        out.push_back(std::string("file ") + archive.FileHead.Name);
      else if (archive.LastBlockType == BlockType::DataHeader)
        out.push_back(std::string("data ") + archive.DataHead.Name);
      else if (archive.LastBlockType == BlockType::End)
        out.push_back("end");
      archive.SkipBlock();
    }
    return out;
  }
};

TEST_F(CopyTest, BlocksCarriedOverAndDropped) {
  Entry rr;
  rr.type = 0x7A;
  rr.flags = 0xC000;
  rr.nameField = "RR";
  rr.inlineBytes = "Protect+" + Le32(1) + Le32(1) + Le32(0);
  // Stands right after rr in the source. Being attached, it belongs to a block that is dropped and
  // has to go with it.
  Entry attachedToDropped = rr;
  attachedToDropped.flags = 0x8000 | EntryFlag::Attached;
  attachedToDropped.nameField = "EA2";
  attachedToDropped.inlineBytes.clear();
  std::string source = std::string(300, 'M') + Marker() + MainHead() + StoredComment("archive note") +
                       StoredFile("one", "1111") +
                       StoredComment("file note", EntryFlag::Attached, kFileCommentAttr) + EntryBlock(rr) +
                       EntryBlock(attachedToDropped) + StoredFile("two", "22") + EndBlock();
  Rewrite(source);
  // The second CMT survives because "one", the file it is attached to, is kept.
  std::vector<std::string> expected = {"data CMT", "file one", "data CMT", "file two", "end"};
  EXPECT_EQ(Blocks(), expected);
  // The module in front and the packed data come across unchanged.
  std::string bytes = dir_.Read("new.kez");
  EXPECT_EQ(bytes.substr(0, 300), std::string(300, 'M'));
  EXPECT_NE(bytes.find("1111"), std::string::npos);
  Archive archive;
  ASSERT_TRUE(archive.Open(dir_.Path("new.kez").c_str()) && archive.Recognise(false));
  EXPECT_EQ(archive.MarkerOffset, 300u);
  GrowBuffer<uint8_t> text;
  ASSERT_TRUE(archive.LoadComment(text));
  EXPECT_EQ(Text(text), "archive note");
}

TEST_F(CopyTest, CommentFileReplacesOrDeletesTheComment) {
  // The source carries two comments, one inside the main header and one as a data header. The
  // replacement must oust both.
  std::string source = Marker() + MainHead(ArchiveFlag::OldComment, OldCommentBlock("inner")) +
                       StoredComment("old note") + StoredFile("one", "1") + EndBlock();
  dir_.Write("note.txt", "replacement");
  Rewrite(source, dir_.Path("note.txt").c_str());
  EXPECT_EQ(Blocks(), (std::vector<std::string>{"data CMT", "file one", "end"}));
  {
    Archive archive;
    ASSERT_TRUE(archive.Open(dir_.Path("new.kez").c_str()) && archive.Recognise(false));
    // The source's main header is 13 + 18 = 31 bytes long, so 13 shows that the old block itself
    // is gone and not just its flag.
    EXPECT_EQ(archive.MainHead.HeaderSize, 13);
    EXPECT_EQ(archive.MainHead.Flags & ArchiveFlag::OldComment, 0);
    GrowBuffer<uint8_t> text;
    ASSERT_TRUE(archive.LoadComment(text));
    EXPECT_EQ(Text(text), "replacement");
  }
  dir_.Write("empty.txt", "");
  // An empty file is not the same as no file: without one the comment is carried over, here it is
  // deleted.
  Rewrite(source, dir_.Path("empty.txt").c_str());
  EXPECT_EQ(Blocks(), (std::vector<std::string>{"file one", "end"}));
}

TEST_F(CopyTest, LongCommentFileIsCut) {
  std::string source = Marker() + MainHead() + StoredFile("one", "1") + EndBlock();
  // The text must be longer than kMaxCommentSize, or substr would return it whole and no cut would
  // be tested.
  std::string big(100000, 'c');
  big[70000] = 'X';
  dir_.Write("big.txt", big);
  Rewrite(source, dir_.Path("big.txt").c_str());
  EXPECT_EQ(LoadComment(dir_.Read("new.kez")), big.substr(0, kMaxCommentSize));
}

TEST_F(CopyTest, OldCommentInsideMainHeaderIsKept) {
  std::string source = Marker() + MainHead(ArchiveFlag::OldComment, OldCommentBlock("inner")) +
                       StoredFile("one", "1") + EndBlock();
  Rewrite(source);
  EXPECT_EQ(LoadComment(dir_.Read("new.kez")), "inner");
}

}  // namespace
