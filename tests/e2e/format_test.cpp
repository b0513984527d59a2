// End-to-end checks of the archive layer: volume sizes, encrypted headers,
// comments replaced and deleted, and rewrites that leave no temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::TempDir;

// The rfind call at position 0 is a starts-with test for names in the top folder, and the find
// call catches the same prefix after a slash in a subfolder. A name like x__kez_1 matches neither.
bool HasTempArchive(const TempDir& dir) {
  for (const std::string& name : dir.List())
    if (name.rfind("__kez_", 0) == 0 || name.find("/__kez_") != std::string::npos) return true;
  return false;
}

TEST(FormatE2E, VolumesTakeExactlyTheSetSizeAndJoinAgain) {
  TempDir dir;
  // Random bytes barely compress, so the volume count is predictable: two volumes of 50 * 1024 =
  // 51200 bytes hold at most 102400 of the 150000, and the rest needs a third. Compressible data
  // could end before part3.
  std::string data = RandomBytes(150000, 7);
  dir.Write("in/data.bin", data);
  ASSERT_EQ(dir.Run({"a", "-v50k", "-ep", "vol.kez", "in/data.bin"}).exitCode, 0);
  ASSERT_TRUE(dir.Exists("vol.part1.kez"));
  ASSERT_TRUE(dir.Exists("vol.part3.kez"));
  // Every volume but the last is padded by its end block to the exact size.
  EXPECT_EQ(dir.Read("vol.part1.kez").size(), 51200u);
  EXPECT_EQ(dir.Read("vol.part2.kez").size(), 51200u);
  ASSERT_EQ(dir.Run({"x", "vol.part1.kez", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/data.bin"), data);
}

TEST(FormatE2E, EncryptedHeadersHideNamesAndNeedThePassword) {
  TempDir dir;
  dir.Write("secret-name.txt", "contents of the file");
  ASSERT_EQ(dir.Run({"a", "-hpletmein", "e.kez", "secret-name.txt"}).exitCode, 0);
  // Searches the raw archive bytes, so a name stored in the clear in any header would be found.
  EXPECT_EQ(dir.Read("e.kez").find("secret-name"), std::string::npos);
  e2e::RunResult wrong = dir.Run({"t", "-pnope", "e.kez"});
  EXPECT_EQ(wrong.exitCode, 3);
  EXPECT_NE(wrong.err.find("password incorrect"), std::string::npos);
  e2e::RunResult right = dir.Run({"lb", "-pletmein", "e.kez"});
  EXPECT_EQ(right.exitCode, 0);
  EXPECT_NE(right.out.find("secret-name.txt"), std::string::npos);
}

TEST(FormatE2E, CommentReplacedThenDeletedByRewrites) {
  TempDir dir;
  dir.Write("f.txt", "file");
  dir.Write("note.txt", "first note");
  dir.Write("empty.txt", "");
  ASSERT_EQ(dir.Run({"a", "-znote.txt", "c.kez", "f.txt"}).exitCode, 0);
  // An unusual mode, unlikely to come from default creation rights, so the check after both
  // rewrites shows that the mode was carried over.
  ASSERT_EQ(chmod(dir.operator/("c.kez").c_str(), 0604), 0);
  EXPECT_NE(dir.Run({"l", "c.kez"}).out.find("first note"), std::string::npos);
  dir.Write("note.txt", "second note");
  ASSERT_EQ(dir.Run({"c", "-znote.txt", "c.kez"}).exitCode, 0);
  std::string listing = dir.Run({"l", "c.kez"}).out;
  EXPECT_NE(listing.find("second note"), std::string::npos);
  EXPECT_EQ(listing.find("first note"), std::string::npos);
  ASSERT_EQ(dir.Run({"c", "-zempty.txt", "c.kez"}).exitCode, 0);
  // Neither c.kez nor f.txt contains "note", so the word could only come from a comment that
  // survived.
  EXPECT_EQ(dir.Run({"l", "c.kez"}).out.find("note"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(dir.operator/("c.kez").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_FALSE(HasTempArchive(dir));
  ASSERT_EQ(dir.Run({"x", "c.kez", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/f.txt"), "file");
}

}  // namespace
