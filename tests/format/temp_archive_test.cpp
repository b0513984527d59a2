// The temporary archive of a rewrite: where it is made, that it vanishes
// when the run stops before the end, and that the old archive is replaced
// only by a rename and stays untouched whenever the replacement fails.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/options.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/builder_helpers.h"

using namespace fixture;

namespace {

// Runs real archives in a scratch directory and judges them by what is left on disk. SetUp writes
// a known old archive for each test and keeps its bytes for comparison. FillNew gives the
// temporary archive one entry with a different name, so reopening the old path tells which archive
// stands there. TempNames looks for leftovers by their name prefix in one directory, without
// descending, and returns an empty list when the directory cannot be opened.
std::vector<std::string> TempNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name.rfind("__kez_", 0) == 0) names.push_back(name);
  }
  if (dir) closedir(dir);
  return names;
}

class TempArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    // The error state outlives a single test, so a code left by an earlier one would upset the
    // checks made here.
    ErrState.Clear();
    oldBytes_ = Marker() + MainHead() + StoredFile("old.txt", "old contents") + EndBlock();
    oldPath_ = dir_.Write("arc.kez", oldBytes_);
  }
  // Writes a one-file archive into the temporary archive.
  void FillNew(Archive& temp) {
    temp.EmitBlock(BlockType::Marker);
    temp.EmitBlock(BlockType::Archive);
    CopyText(temp.FileHead.Name, "new.txt", kNameBufferSize);
    temp.FileHead.Flags = BlockFlag::HasDataSize;
    temp.FileHead.SetPackedSize(3);
    temp.FileHead.SetUnpackedSize(3);
    // Name, flags and sizes are set before this call, and the header is sized before it is
    // emitted. The three bytes written after it match the packed size.
    temp.SizeEntryHead();
    temp.EmitBlock(BlockType::File);
    temp.Write("new", 3);
  }
  ScratchDir dir_;
  std::string oldBytes_;
  std::string oldPath_;
};

TEST_F(TempArchiveTest, ReplacementRenamesOverTheOldArchiveKeepingItsMode) {
  ASSERT_EQ(chmod(oldPath_.c_str(), 0640), 0);
  Archive old;
  ASSERT_TRUE(old.TryOpen(oldPath_.c_str(), nullptr));
  Archive temp;
  temp.CreateTempArchive(oldPath_.c_str());
  // Copied now, because Name() gives the old archive's path once the replacement is done.
  std::string tempName = temp.Name();
  // A search from position 0 backwards can match only at the front, so 0 means the temporary lies
  // beside the old archive.
  EXPECT_EQ(tempName.rfind(dir_.Path("__kez_"), 0), 0u) << tempName;
  FillNew(temp);
  temp.ReplaceOriginal(old);
  EXPECT_TRUE(TempNames(dir_.Path("")).empty());
  EXPECT_EQ(std::string(temp.Name()), oldPath_);
  struct stat st;
  ASSERT_EQ(stat(oldPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A fresh object reads the result from disk, not from state left in temp.
  Archive check;
  ASSERT_TRUE(check.TryOpen(oldPath_.c_str(), nullptr));
  ASSERT_GT(check.FindBlock(BlockType::File), 0);
  EXPECT_STREQ(check.FileHead.Name, "new.txt");
  EXPECT_EQ(ErrState.Code, 0);
}

TEST_F(TempArchiveTest, RunStoppedBeforeReplacementLeavesOldArchiveAndNoTemporary) {
  try {
    // Declared inside the try so that unwinding destroys it before the directory is checked below.
    Archive temp;
    temp.CreateTempArchive(oldPath_.c_str());
    FillNew(temp);
    // Without this check the empty list expected later would also pass if no temporary had ever
    // been made.
    ASSERT_EQ(TempNames(dir_.Path("")).size(), 1u);
    throw int(kExitWrite);  // a fatal failure part way through
  } catch (int) {
  }
  EXPECT_TRUE(TempNames(dir_.Path("")).empty());
  EXPECT_EQ(dir_.Read("arc.kez"), oldBytes_);
}

TEST_F(TempArchiveTest, FailedReplacementRemovesTemporaryAndKeepsWhatStood) {
  // Opened while the path still names a file; the directory takes its place only afterwards.
  Archive old;
  ASSERT_TRUE(old.TryOpen(oldPath_.c_str(), nullptr));
  // The old name now holds something that cannot be opened for update.
  ASSERT_EQ(unlink(oldPath_.c_str()), 0);
  ASSERT_EQ(mkdir(oldPath_.c_str(), 0755), 0);
  Archive temp;
  temp.CreateTempArchive(oldPath_.c_str());
  FillNew(temp);
  int code = 0;
  try {
    temp.ReplaceOriginal(old);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, kExitOpen);
  EXPECT_TRUE(ErrState.BreakHandling);
  // temp is still in scope here, so the file must have been removed by the failing call and not by
  // the destructor.
  EXPECT_TRUE(TempNames(dir_.Path("")).empty());
  struct stat st;
  ASSERT_EQ(stat(oldPath_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(TempArchiveTest, WorkDirectoryHoldsTheTemporaryArchive) {
  std::string work = dir_.Path("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  Archive temp;
  // Must be set before CreateTempArchive, which picks the directory.
  CopyText(temp.Options()->WorkDirectory, work.c_str(), kNameBufferSize);
  temp.CreateTempArchive(oldPath_.c_str());
  EXPECT_EQ(TempNames(work).size(), 1u);
  EXPECT_TRUE(TempNames(dir_.Path("")).empty());
}

TEST_F(TempArchiveTest, WorkDirectoryOnAnotherFileSystemIsCopiedBesideTheOld) {
  char pattern[] = "/dev/shm/kez_work_XXXXXX";
  struct stat shm, here;
  // mkdtemp fills in the X's in place, so pattern then names the new directory. The device numbers
  // are compared last, once both stat calls have succeeded. A rename cannot cross file systems, so
  // equal devices would leave the copying untested.
  if (mkdtemp(pattern) == nullptr || stat(pattern, &shm) != 0 || stat(oldPath_.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system for the work directory";
  }
  std::string work = pattern;
  {
    // Both archives go out of scope with this block, before the directory is removed and the
    // result reopened.
    Archive old;
    ASSERT_TRUE(old.TryOpen(oldPath_.c_str(), nullptr));
    Archive temp;
    CopyText(temp.Options()->WorkDirectory, work.c_str(), kNameBufferSize);
    temp.CreateTempArchive(oldPath_.c_str());
    FillNew(temp);
    temp.ReplaceOriginal(old);
  }
  EXPECT_TRUE(TempNames(work).empty());
  EXPECT_TRUE(TempNames(dir_.Path("")).empty());
  rmdir(work.c_str());
  Archive check;
  ASSERT_TRUE(check.TryOpen(oldPath_.c_str(), nullptr));
  ASSERT_GT(check.FindBlock(BlockType::File), 0);
  EXPECT_STREQ(check.FileHead.Name, "new.txt");
}

}  // namespace
