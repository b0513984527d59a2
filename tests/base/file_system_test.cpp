/*
 * Exercises the helpers for links, directories, unique names, attributes and free space, and the
 * dialogue shown before an existing file is overwritten. The tests work on real files, passing
 * names with backslashes to the helpers and checking the outcome through host calls with forward
 * slashes. Answers to prompts are fed through standard input, and the messages are captured. The
 * dialogue can change the options and the name buffer it is given, so both are set up afresh where
 * a test depends on them.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/path.h"
#include "io_helpers.h"

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  // An answer such as "all" is stored in the options, and raised codes stay in the global state;
  // neither may reach the next test.
  void SetUp() override {
    ErrState.Clear();
    options = OptionValues{};
  }
  iotest::ScratchDir dir;
  OptionValues options{};
};

// Relative link targets are read from the link's own folder, hop by hop;
// a name that is no link is its own target and a loop is refused, leaving
// the name itself.
TEST_F(FileSystemTest, ResolveLinkedNameFollowsEveryHop) {
  iotest::MakeDir("a");
  iotest::MakeDir("b");
  iotest::WriteFile("b/real.kez", "x");
  ASSERT_EQ(symlink("real.kez", "b/second"), 0);
  ASSERT_EQ(symlink("../b/second", "a/first"), 0);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  char out[kNameBufferSize];
  // The first link is read from folder a, giving a/../b/second. That is a link too, and its target
  // is read from a/../b, giving a/../b/real.kez. The dot-dot part is kept as it is.
  ASSERT_TRUE(ResolveLinkedName("a/first", out));
  EXPECT_STREQ(out, "a/../b/real.kez");
  ASSERT_TRUE(ResolveLinkedName("b\\real.kez", out));
  EXPECT_STREQ(out, "b\\real.kez");
  EXPECT_FALSE(ResolveLinkedName("loop", out));
  EXPECT_STREQ(out, "loop");
}

TEST_F(FileSystemTest, MakeDirsForPathMakesOnlyTheDirectoryPart) {
  iotest::MakeDir("a");
  iotest::Capture capture;
  MakeDirsForPath("a\\b/c\\file.txt", nullptr, true);
  capture.Stop();
  EXPECT_TRUE(iotest::Exists("a/b/c"));
  EXPECT_FALSE(iotest::Exists("a/b/c/file.txt"));
  // The name is padded to 56 columns before OK: 3 characters plus 53 spaces, then 5 plus 51.
  std::string expected = "\nCreating    " + std::string("a\\b") + std::string(53, ' ') + "  OK" +
                         "\nCreating    " + std::string("a\\b/c") + std::string(51, ' ') + "  OK";
  EXPECT_EQ(capture.Out(), expected);  // a existed already: no line for it
  // 1 means that the directory exists already, 2 that its parent is missing.
  EXPECT_EQ(CreateDirWithAttributes("a", nullptr, 0), 1);
  EXPECT_EQ(CreateDirWithAttributes("none\\x", nullptr, 0), 2);
}

TEST_F(FileSystemTest, PickUniqueName) {
  char shortName[] = "__kez_";
  // A template without the X places is refused with a null result.
  EXPECT_EQ(PickUniqueNameFrom(shortName, 4321), nullptr);
  char name[] = "__kez_XXXXXX";
  ASSERT_NE(PickUniqueNameFrom(name, 4321), nullptr);
  // The last three digits of 4321 go after the dot. Once that name is taken, the next number is
  // tried, giving 322.
  EXPECT_STREQ(name, "__kez_00.321");
  iotest::WriteFile("__kez_00.321", "");
  // Picking overwrites the X places, so a second pick needs a fresh template.
  char next[] = "__kez_XXXXXX";
  ASSERT_NE(PickUniqueNameFrom(next, 4321), nullptr);
  EXPECT_STREQ(next, "__kez_00.322");

  File f;
  char temp[] = "__kez_XXXXXX";
  ASSERT_TRUE(CreateTemporaryFile(&f, temp));
  EXPECT_EQ(std::strncmp(temp, "__kez_", 6), 0);
  EXPECT_EQ(temp[8], '.');
  struct stat st;
  ASSERT_EQ(stat(temp, &st), 0);
  // Only the owner may read or write a temporary file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileSystemTest, AttributesAsTheHostMapsThem) {
  iotest::WriteFile("f", "x");
  iotest::MakeDir("d");
  EXPECT_EQ(ReadAttributes("f"), kAttrArchive);
  EXPECT_EQ(ReadAttributes("d"), kAttrDirectory);
  EXPECT_EQ(ReadAttributes("missing"), 0u);
  EXPECT_TRUE(WriteAttributes("f", nullptr, kAttrReadOnly | kAttrHidden));
  // Hidden has no counterpart on this host and is lost. Read-only survives because it is held in
  // the permissions: the mode checked below has no write bit left.
  EXPECT_EQ(ReadAttributes("f"), kAttrArchive | kAttrReadOnly);
  struct stat st;
  ASSERT_EQ(stat("f", &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ClearAttributes("f", nullptr);
  EXPECT_EQ(ReadAttributes("f"), kAttrArchive);
  // 06777 asks for setuid and setgid on top of full permissions.
  EXPECT_TRUE(WriteUnixMode("f", 06777));
  ASSERT_EQ(stat("f", &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);  // no setuid, setgid or sticky
  EXPECT_FALSE(IsDirectoryAttr(kAttrNone));
  EXPECT_TRUE(IsDirectoryAttr(kAttrDirectory));
  // The archive attribute does not count as protection, while the system attribute does.
  EXPECT_TRUE(HasNoProtectAttr(kAttrArchive));
  EXPECT_FALSE(HasNoProtectAttr(kAttrSystem));
}

TEST_F(FileSystemTest, FreeSpaceAndNames) {
  EXPECT_GT(FreeDiskSpace("x.kez"), 0);
  // Where the space cannot be asked for because the directory is missing, a fixed default is
  // returned.
  EXPECT_EQ(FreeDiskSpace("no-such-dir\\x.kez"), kDefaultFreeSpace);
  EXPECT_TRUE(IsFloppyDrive("a:x"));
  EXPECT_FALSE(IsFloppyDrive("c:x"));
  char out[1024];
  // A name starting with a separator is left alone; any other relative name gets the current
  // directory put in front, joined with a backslash.
  ExpandDriveRelativeName("\\abs", out);
  EXPECT_STREQ(out, "\\abs");
  ExpandDriveRelativeName("rel", out);
  EXPECT_EQ(std::string(out), dir.Path() + "\\rel");
  iotest::WriteFile("x1.txt", "");
  EXPECT_TRUE(NameOrMaskExists("x?.txt"));
  EXPECT_FALSE(NameOrMaskExists("y*.txt"));
  EXPECT_TRUE(NameExists("x1.txt"));
}

// One run of the dialogue. mode is the argument passed in, while modeAfter is what the options
// hold afterwards; they differ because only the answers "all" and "never" are stored.
struct PromptCase {
  const char* what;
  int32_t mode;
  bool assumeYes;
  const char* input;
  bool created;
  bool skipped;
  int32_t modeAfter;
  const char* finalName;
};

// Mode 0 asks, 1 overwrites and 2 skips, and 2 wins even over AssumeYes. An unknown answer or a
// rename onto a taken name leads to another question, and the end of input counts as no, so the
// loop cannot wait forever.
TEST_F(FileSystemTest, CreateWithPromptAnswers) {
  const PromptCase cases[] = {
      {"never mode, even with -y", 2, true, "", false, true, 0, "sub\\old.txt"},
      {"-y overwrites", 0, true, "", true, false, 0, "sub\\old.txt"},
      {"overwrite all", 1, false, "", true, false, 0, "sub\\old.txt"},
      {"yes", 0, false, "y\n", true, false, 0, "sub\\old.txt"},
      {"no", 0, false, "n\n", false, true, 0, "sub\\old.txt"},
      {"all", 0, false, "a\n", true, false, 1, "sub\\old.txt"},
      {"never", 0, false, "e\n", false, true, 2, "sub\\old.txt"},
      {"unknown answer asks again", 0, false, "x\ny\n", true, false, 0, "sub\\old.txt"},
      {"rename", 0, false, "r\nnew.txt\n", true, false, 0, "sub\\new.txt"},
      {"rename onto a taken name asks again", 0, false, "r\nold2.txt\nr\nnew.txt\n", true, false, 0,
       "sub\\new.txt"},
      {"end of input answers no", 0, false, "", false, true, 0, "sub\\old.txt"},
  };
  for (const PromptCase& c : cases) {
    iotest::MakeDir("sub");
    // Earlier cases may have replaced old.txt or created new.txt, so the starting files are
    // restored in each round.
    iotest::WriteFile("sub/old.txt", "old");
    iotest::WriteFile("sub/old2.txt", "old2");
    unlink("sub/new.txt");
    options.OverwriteMode = 0;
    options.AssumeYes = c.assumeYes;
    // Renaming writes the new name into this buffer and keeps the directory: answering new.txt
    // turns sub\old.txt into sub\new.txt. It therefore needs room beyond the initial text.
    char name[1024] = "sub\\old.txt";
    // Starts as true so that the cases expecting false prove that the call sets it.
    bool skipped = true;
    File f;
    iotest::FeedStdin(c.input);
    iotest::Capture capture;
    bool created = CreateWithPrompt(&options, &f, name, nullptr, c.mode, &skipped, kCopyToEnd);
    capture.Stop();
    EXPECT_EQ(created, c.created) << c.what;
    EXPECT_EQ(skipped, c.skipped) << c.what;
    EXPECT_EQ(options.OverwriteMode, c.modeAfter) << c.what;
    EXPECT_STREQ(name, c.finalName) << c.what;
    if (created) {
      f.Write("new", 3);
      // A created file is deleted again if it is destroyed without a successful close, so the
      // contents check below depends on this.
      ASSERT_TRUE(f.Close());
    }
    // After a rename the data goes to new.txt, and old.txt must still hold its old contents.
    bool replaced = created && std::string(c.finalName) == "sub\\old.txt";
    std::string expectOld = replaced ? "new" : "old";
    EXPECT_EQ(iotest::ReadFile("sub/old.txt"), expectOld) << c.what;
  }
}

TEST_F(FileSystemTest, CreateWithPromptQuitAndClearingTheWay) {
  iotest::WriteFile("old.txt", "old");
  char name[1024] = "old.txt";
  iotest::FeedStdin("q\n");
  {
    iotest::Capture capture;
    File f;
    // Quitting does not return false but throws, with the user break code merged into the global
    // state. Passing null for skipped is allowed.
    EXPECT_THROW(CreateWithPrompt(&options, &f, name, nullptr, 0, nullptr, 0), int);
    capture.Stop();
    EXPECT_NE(capture.Err().find("\n\nold.txt already exists. Overwrite it ?\n[Y]es"), std::string::npos);
  }
  EXPECT_EQ(ErrState.Code, kExitUserBreak);
  // A read-only file is replaced; a null file means: remove what is there.
  chmod("old.txt", 0444);
  File f;
  // Mode 1 asks nothing, so no input is fed from here on.
  EXPECT_TRUE(CreateWithPrompt(&options, &f, name, nullptr, 1, nullptr, 0));
  ASSERT_TRUE(f.Close());
  EXPECT_TRUE(CreateWithPrompt(&options, nullptr, name, nullptr, 1, nullptr, 0));
  EXPECT_FALSE(iotest::Exists("old.txt"));
  // A missing directory of the path is made.
  char deep[1024] = "x\\y\\z.txt";
  File g;
  iotest::Capture capture;
  // Nothing exists under this name, so mode 0 has nothing to ask, and both x and x\y are made
  // before the file.
  EXPECT_TRUE(CreateWithPrompt(&options, &g, deep, nullptr, 0, nullptr, 0));
  capture.Stop();
  EXPECT_TRUE(g.Close());
  EXPECT_TRUE(iotest::Exists("x/y/z.txt"));
}

}  // namespace
