#include "base/file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/error_state.h"
#include "io_helpers.h"
#include "platform/file_io.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrState.Clear(); }
  iotest::ScratchDir dir;
};

TEST_F(FileTest, CreatedFileVanishesUnlessClosed) {
  {
    File f;
    ASSERT_TRUE(f.Create("lost.bin"));
    f.Write("abc", 3);
    EXPECT_TRUE(iotest::Exists("lost.bin"));
  }
  EXPECT_FALSE(iotest::Exists("lost.bin"));
  {
    File f;
    ASSERT_TRUE(f.Create("kept.bin"));
    f.Write("abc", 3);
    EXPECT_TRUE(f.Close());
  }
  EXPECT_EQ(iotest::ReadFile("kept.bin"), "abc");
  {
    File f;  // an opened file is never deleted
    ASSERT_TRUE(f.Open("kept.bin"));
  }
  EXPECT_TRUE(iotest::Exists("kept.bin"));
}

TEST_F(FileTest, CloseAllDeletesCreatedFilesButKeepsUndeletableOnes) {
  iotest::WriteFile("input", "data");
  auto created = std::make_unique<File>();
  auto keep = std::make_unique<File>();
  auto opened = std::make_unique<File>();
  ASSERT_TRUE(created->Create("partial"));
  ASSERT_TRUE(keep->Create("broken-but-kept"));
  keep->SetDeletable(false);
  ASSERT_TRUE(opened->Open("input"));
  EXPECT_TRUE(CloseAllOpenFiles());
  EXPECT_FALSE(created->IsOpen());
  EXPECT_FALSE(keep->IsOpen());
  EXPECT_FALSE(opened->IsOpen());
  EXPECT_FALSE(iotest::Exists("partial"));
  EXPECT_TRUE(iotest::Exists("broken-but-kept"));
  EXPECT_TRUE(iotest::Exists("input"));
}

TEST_F(FileTest, BreakHandlerTableUnlinksFilesBeingCreated) {
  File f;
  ASSERT_TRUE(f.Create("sub.tmp"));
  File kept;
  ASSERT_TRUE(kept.Create("done.tmp"));
  ASSERT_TRUE(kept.Close());
  HostUnlinkCreatingFiles();
  EXPECT_FALSE(iotest::Exists("sub.tmp"));
  EXPECT_TRUE(iotest::Exists("done.tmp"));
}

TEST_F(FileTest, ThirtyThirdFileWorksButIsNotInTheTable) {
  std::vector<std::unique_ptr<File>> files;
  for (int i = 0; i < kMaxOpenFiles + 1; i++) {
    files.push_back(std::make_unique<File>());
    ASSERT_TRUE(files.back()->Create(("f" + std::to_string(i)).c_str()));
  }
  EXPECT_TRUE(CloseAllOpenFiles());
  EXPECT_FALSE(files[0]->IsOpen());
  EXPECT_FALSE(files[kMaxOpenFiles - 1]->IsOpen());
  EXPECT_TRUE(files[kMaxOpenFiles]->IsOpen());
  files.back()->Write("x", 1);
  EXPECT_TRUE(files.back()->Close());
  EXPECT_EQ(iotest::ReadFile("f32"), "x");
}

TEST_F(FileTest, CloseCountAndPositionGuard) {
  iotest::WriteFile("data", "0123456789");
  File f;
  EXPECT_TRUE(f.Close());  // closing a closed file succeeds and counts
  EXPECT_EQ(f.Closes(), 1);
  ASSERT_TRUE(f.Open("data"));
  f.Seek(3);
  EXPECT_EQ(f.Length(), 10);
  EXPECT_EQ(f.Tell(), 3);  // Length leaves the position alone
  {
    FilePosGuard guard(&f);
    f.Seek(8);
  }
  EXPECT_EQ(f.Tell(), 3);
  {
    FilePosGuard guard(&f);
    f.Close();
    ASSERT_TRUE(f.Open("data"));
    f.Seek(5);
  }
  EXPECT_EQ(f.Tell(), 5);  // closed in between: no seek back
  f.Seek(-2, kSeekEnd);
  EXPECT_EQ(f.ReadByte(), '8');
  f.Seek(-3, kSeekCur);
  EXPECT_EQ(f.ReadByte(), '6');
}

TEST_F(FileTest, PositionsAndSizesBeyondFourGigabytes) {
  File f;
  ASSERT_TRUE(f.Create("sparse"));
  const int64_t far = (int64_t(5) << 30) + 7;
  f.Seek(far);
  f.Write("z", 1);
  EXPECT_EQ(f.Tell(), far + 1);
  EXPECT_EQ(f.Length(), far + 1);
  f.Seek(far);
  EXPECT_EQ(f.ReadByte(), 'z');
  f.Seek(0);
  f.Write("a", 1);
  EXPECT_TRUE(f.Shorten());
  EXPECT_EQ(f.Length(), 1);
}

TEST_F(FileTest, ReadAfterWriteSeesTheData) {
  File f;
  ASSERT_TRUE(f.Create("rw"));
  f.Write("hello", 5);
  f.Seek(0);
  char buffer[8] = {};
  EXPECT_EQ(f.Read(buffer, 8), 5);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(f.Read(buffer, 8), 0);
  EXPECT_TRUE(f.Close());
}

TEST_F(FileTest, SizeAndSeeksInPlaceLeaveAReadingFileWhereItWas) {
  File f;
  ASSERT_TRUE(f.Create("mixed"));
  f.Write("abcdefgh", 8);
  EXPECT_EQ(f.Length(), 8);  // the buffered bytes count
  f.Seek(0);
  char buffer[8] = {};
  ASSERT_EQ(f.Read(buffer, 3), 3);
  EXPECT_EQ(f.Length(), 8);
  EXPECT_EQ(f.Tell(), 3);
  f.Seek(3);  // where it stands: the write goes there, not to the end
  f.Write("XY", 2);
  EXPECT_EQ(f.Length(), 8);
  f.Seek(0);
  ASSERT_EQ(f.Read(buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "abcXYfgh");
  EXPECT_TRUE(f.Close());
}

TEST_F(FileTest, CopyTo) {
  iotest::WriteFile("empty", "");
  std::string big(200000, 0);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  iotest::WriteFile("big", big);
  struct Case {
    const char* source;
    int64_t length;
    int64_t copied;
  } cases[] = {
      {"empty", kCopyToEnd, 0},
      {"big", kCopyToEnd, 200000},
      {"big", 70000, 70000},
      {"big", 300000, 200000},
  };
  for (const Case& c : cases) {
    File in, out;
    ASSERT_TRUE(in.Open(c.source));
    ASSERT_TRUE(out.Create("copy"));
    EXPECT_EQ(in.CopyTo(out, c.length), c.copied);
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(iotest::ReadFile("copy"), big.substr(0, static_cast<size_t>(c.copied)));
  }
}

TEST_F(FileTest, OpenAndCreateFailures) {
  File f;
  EXPECT_FALSE(f.Open("nothing-here"));
  EXPECT_EQ(f.LastErrorCode(), kFileErrorMissing);
  iotest::Capture capture;
  EXPECT_FALSE(f.OpenReporting("nothing-here"));
  try {
    f.OpenOrExit("nothing-here");
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(code, kExitOpen);
  }
  ErrState.Clear();
  EXPECT_FALSE(f.CreateReporting("no-dir/x"));
  EXPECT_EQ(ErrState.Code, kExitCreate);
  try {
    f.CreateOrExit("no-dir/x");
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(code, kExitFatal);
  }
  EXPECT_EQ(ErrState.Code, kExitCreate);  // 9 stays by the merge rule
  capture.Stop();
  EXPECT_NE(capture.Err().find("\nCannot open nothing-here"), std::string::npos);
  EXPECT_NE(capture.Err().find("\nCannot create no-dir/x"), std::string::npos);
}

// A file the run holds open is never created over, under any of its names,
// so that an output can never truncate the archive being read.
TEST_F(FileTest, CreateRefusesAFileHeldOpen) {
  iotest::WriteFile("held.kez", "archive bytes");
  ASSERT_EQ(symlink("held.kez", "alias.kez"), 0);
  File reader;
  ASSERT_TRUE(reader.Open("held.kez"));
  for (const char* name : {"held.kez", "./held.kez", "alias.kez"}) {
    File out;
    EXPECT_FALSE(out.Create(name)) << name;
    EXPECT_TRUE(NameIsOpenInRun(name)) << name;
  }
  EXPECT_EQ(iotest::ReadFile("held.kez"), "archive bytes");
  reader.Close();
  EXPECT_FALSE(NameIsOpenInRun("held.kez"));
  File out;
  EXPECT_TRUE(out.Create("held.kez"));
}

// Output still buffered when a seek comes fails on a full disk: that is the
// write error (exit code 5), not a failed seek.
TEST_F(FileTest, SeekAfterAWriteToAFullDiskIsTheWriteError) {
  File full;
  if (!full.Open("/dev/full", nullptr, false, true)) GTEST_SKIP() << "no /dev/full";
  full.Write("pending", 7);
  iotest::Capture capture;
  try {
    full.Seek(0);
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(code, kExitWrite);
  }
  capture.Stop();
  EXPECT_NE(capture.Err().find("Write error in the file /dev/full"), std::string::npos) << capture.Err();
}

// A directory opened as a file fails every read, which stands in for a
// damaged medium.
TEST_F(FileTest, ReadErrors) {
  iotest::MakeDir("bad");
  char buffer[2000];
  {
    File f;
    ASSERT_TRUE(f.Open("bad"));
    f.SetReportErrors(false);
    EXPECT_EQ(f.Read(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(f.LastErrorCode(), kFileErrorRead);
  }
  {
    File f;  // unreadable pieces count as read, nothing is asked
    ASSERT_TRUE(f.Open("bad"));
    f.SetSkipBadBlocks(true);
    iotest::Capture capture;
    EXPECT_EQ(f.Read(buffer, sizeof(buffer)), 2000);
    capture.Stop();
    EXPECT_EQ(capture.Err(), "");
  }
  {
    File f;  // prompts off (-y): the run ends at once with 2
    ASSERT_TRUE(f.Open("bad"));
    ErrState.NoRetryPrompts = true;
    iotest::Capture capture;
    try {
      f.Read(buffer, sizeof(buffer));
      ADD_FAILURE();
    } catch (int code) {
      EXPECT_EQ(code, kExitFatal);
    }
    capture.Stop();
    EXPECT_EQ(capture.Err().find("Retry"), std::string::npos);
  }
  {
    File f;  // asked: Retry once, then Abort
    ASSERT_TRUE(f.Open("bad"));
    ErrState.NoRetryPrompts = false;
    iotest::FeedStdin("r\na\n");
    iotest::Capture capture;
    EXPECT_THROW(f.Read(buffer, sizeof(buffer)), int);
    capture.Stop();
    size_t first = capture.Err().find("Read error in the file bad");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(capture.Err().find("Read error in the file bad", first + 1), std::string::npos);
  }
}

TEST_F(FileTest, BackslashesSeparateOnTheWayToTheSystem) {
  iotest::MakeDir("d");
  File f;
  ASSERT_TRUE(f.Create("d\\inner.txt"));
  f.Write("q", 1);
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(iotest::ReadFile("d/inner.txt"), "q");
}

TEST_F(FileTest, ExclusiveCreateAndLinksAtTheName) {
  iotest::WriteFile("taken", "old");
  File f;
  EXPECT_FALSE(f.CreateExclusive("taken"));
  EXPECT_EQ(f.LastErrorCode(), kFileErrorExists);
  EXPECT_EQ(iotest::ReadFile("taken"), "old");
  ASSERT_EQ(symlink("target", "link"), 0);
  EXPECT_FALSE(f.CreateExclusive("link"));
  EXPECT_FALSE(f.Create("link"));  // output never goes through a link
  EXPECT_FALSE(iotest::Exists("target"));
  ASSERT_TRUE(f.CreateExclusive("fresh"));
  struct stat st;
  ASSERT_EQ(stat("fresh", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, RenameTo) {
  File f;
  ASSERT_TRUE(f.Create("one"));
  ASSERT_TRUE(f.Close());
  EXPECT_TRUE(f.RenameTo("one"));
  EXPECT_TRUE(f.RenameTo("two"));
  EXPECT_STREQ(f.Name(), "two");
  EXPECT_TRUE(iotest::Exists("two"));
  EXPECT_FALSE(iotest::Exists("one"));
  EXPECT_FALSE(f.RenameTo("missing-dir\\three"));
  EXPECT_STREQ(f.Name(), "two");
}

TEST_F(FileTest, SetTimesByNameWithOnlyOneTime) {
  iotest::WriteFile("t", "");
  DateTime accessed;
  accessed.SetFromUnixTime(1000000000);
  SetTimesByName("t", nullptr, &accessed);
  struct stat st;
  ASSERT_EQ(stat("t", &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_atime, 1000000000);
  DateTime unset;
  SetTimesByName("t", &unset, nullptr);  // nothing set: nothing changes
  ASSERT_EQ(stat("t", &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(FileTest, StandardHandlesAreNeverClosed) {
  iotest::Capture capture;
  {
    File out;
    out.BindStdHandle(kStdInOut);
    out.Print("to %s", "stdout");
    File err;
    err.BindStdHandle(kStdError);
    err.Write("to stderr", 9);
    EXPECT_FALSE(err.Discard());
  }
  File again;
  again.BindStdHandle(kStdInOut);
  again.Write("!", 1);
  capture.Stop();
  EXPECT_EQ(capture.Out(), "to stdout!");
  EXPECT_EQ(capture.Err(), "to stderr");
}

}  // namespace

namespace {

// Names in the current directory that a replacement copy would carry.
std::vector<std::string> ReplacementCopies() {
  std::vector<std::string> names;
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("__kez_", 0) == 0) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

}  // namespace

// Over an existing file the new data goes to a copy beside it: the old file
// changes only when the copy is closed, and then keeps its permissions; any
// other end of the output leaves it as it was and takes the copy away.
TEST_F(FileTest, ReplacementTakesTheOldFilesPlaceOnlyOnClose) {
  struct Case {
    const char* what;
    bool deletable;
    int ending;  // 0 Close, 1 Discard, 2 destructor, 3 CloseAllOpenFiles, 4 break handler
    bool replaced;
  } cases[] = {
      {"closed", true, 0, true},          {"closed, kept when broken", false, 0, true},
      {"discarded", true, 1, false},      {"destroyed", true, 2, false},
      {"destroyed, kept when broken", false, 2, false},
      {"end of run", true, 3, false},     {"end of run, kept when broken", false, 3, false},
      {"break", true, 4, false},          {"break, kept when broken", false, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iotest::WriteFile("out.txt", "old contents");
    ASSERT_EQ(chmod("out.txt", 0640), 0);
    auto f = std::make_unique<File>();
    f->SetReplaceByRename(true);
    ASSERT_TRUE(f->Create("out.txt"));
    f->SetDeletable(c.deletable);
    f->Write("new", 3);
    f->Flush();
    EXPECT_EQ(iotest::ReadFile("out.txt"), "old contents") << "changed before the copy was done";
    EXPECT_EQ(ReplacementCopies().size(), 1u);
    switch (c.ending) {
      case 0: EXPECT_TRUE(f->Close()); break;
      case 1: f->Discard(); break;
      case 2: f.reset(); break;
      case 3: CloseAllOpenFiles(); break;
      case 4: HostUnlinkCreatingFiles(); break;
    }
    f.reset();
    EXPECT_EQ(iotest::ReadFile("out.txt"), c.replaced ? "new" : "old contents");
    EXPECT_TRUE(ReplacementCopies().empty());
    struct stat st;
    ASSERT_EQ(stat("out.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  // A new name is written directly, and the name is the file's own.
  File fresh;
  fresh.SetReplaceByRename(true);
  ASSERT_TRUE(fresh.Create("fresh.txt"));
  EXPECT_TRUE(iotest::Exists("fresh.txt"));
  EXPECT_TRUE(ReplacementCopies().empty());
  ASSERT_TRUE(fresh.Close());
  // What stands in the way and is no regular file is not replaced either.
  ASSERT_EQ(symlink("fresh.txt", "link"), 0);
  File viaLink;
  viaLink.SetReplaceByRename(true);
  EXPECT_FALSE(viaLink.Create("link"));
  EXPECT_TRUE(ReplacementCopies().empty());
}

// The change lock: one holder at a time, gone with the holder's close, and
// taken on the file the name reaches at the moment of locking.
TEST_F(FileTest, LockForChange) {
  iotest::WriteFile("arc", "first");
  File holder, second;
  ASSERT_TRUE(holder.Open("arc"));
  ASSERT_TRUE(holder.LockForChange());
  ASSERT_TRUE(second.Open("arc", nullptr, false, true));
  EXPECT_FALSE(second.LockForChange());
  EXPECT_EQ(second.LastErrorCode(), kFileErrorLocked);
  holder.Close();
  EXPECT_TRUE(second.LockForChange());
  second.Close();

  // Replaced by a rename after it was opened: the new file is opened and
  // locked, and the run reads the new contents.
  File late;
  ASSERT_TRUE(late.Open("arc"));
  iotest::WriteFile("arc.new", "second");
  ASSERT_EQ(rename("arc.new", "arc"), 0);
  ASSERT_TRUE(late.LockForChange());
  char text[8] = {};
  late.Seek(0);
  EXPECT_EQ(late.Read(text, 7), 6);
  EXPECT_STREQ(text, "second");
  // ... unless the new file is locked too.
  File waiting;
  ASSERT_TRUE(waiting.Open("arc"));
  iotest::WriteFile("arc.new", "third");
  ASSERT_EQ(rename("arc.new", "arc"), 0);
  File third;
  ASSERT_TRUE(third.Open("arc"));
  ASSERT_TRUE(third.LockForChange());
  EXPECT_FALSE(waiting.LockForChange());
  EXPECT_EQ(waiting.LastErrorCode(), kFileErrorLocked);

  // A new file of this run, replaced under its name before it was locked:
  // refused, and the file now under the name is not removed with it.
  {
    File made;
    ASSERT_TRUE(made.CreateNew("made"));
    iotest::WriteFile("made.other", "someone else's");
    ASSERT_EQ(rename("made.other", "made"), 0);
    EXPECT_FALSE(made.LockForChange());
  }
  EXPECT_EQ(iotest::ReadFile("made"), "someone else's");
}
