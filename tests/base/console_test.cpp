/*
 * Checks console output, the error log, questions, password prompts and comment printing by
 * capturing both output streams and feeding standard input. The output mode, log file name, last
 * logged archive, log clock and ErrState are all global, so the fixture resets them around each
 * test. Modes and input are set before a capture starts, and the capture is stopped before its
 * text is read. Errors take two paths at once, to the console as the mode allows and to the log
 * file if one is named.
 */
#include "base/console.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error_state.h"
#include "io_helpers.h"

namespace {

// A constant time makes the date in log headers and the stamps on log lines predictable. Returning
// true reports that the time was read.
bool FixedClock(LogClock* now) {
  *now = LogClock{2026, 3, 7, 9, 5, 4};
  return true;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleOutputMode(kConsoleStdout, false);
    SetLogFileName("");
    // A log header is written only when the archive differs from the last one, so a name left by
    // an earlier test would suppress the header expected here.
    LastLoggedArchive[0] = 0;
    SetLogClockForTesting(FixedClock);
    ErrState.Clear();
  }
  void TearDown() override {
    SetConsoleOutputMode(kConsoleStdout, false);
    SetLogFileName("");
    // Removes the fixed clock so that tests outside this fixture do not log with it.
    SetLogClockForTesting(nullptr);
  }
  iotest::ScratchDir dir;
};

TEST_F(ConsoleTest, OutputModesChooseTheStream) {
  struct Case {
    int32_t mode;
    bool sound;
    std::string out, err;
  } cases[] = {
      {kConsoleStdout, false, "msg\n", "err\n"},
      {kConsoleStderr, false, "", "msg\nerr\n"},
      {kConsoleSilent, false, "", ""},
      {kConsoleSilent, true, "\a", ""},  // the bell rings even when silent
  };
  for (const Case& c : cases) {
    // Must come before the output calls, since the mode decides at each call whether text goes to
    // stdout, stderr or nowhere.
    SetConsoleOutputMode(c.mode, c.sound);
    iotest::Capture capture;
    ConsolePrint("%s\r\n", "msg");  // carriage returns never reach the console
    ConsolePrintErr("err\r\n");
    Beep();
    // Ends the capture before the checks, so that failure reports are not swallowed by it.
    capture.Stop();
    EXPECT_EQ(capture.Out(), c.out) << "mode " << c.mode;
    EXPECT_EQ(capture.Err(), c.err) << "mode " << c.mode;
  }
}

TEST_F(ConsoleTest, LogLinesHaveHeaderPerArchiveAndTimeStamps) {
  char header[256], line[256];
  // The first line for an archive brings a header with it. The day is padded to two places, which
  // accounts for the three blanks before the 7.
  FormatLogLines("a.kez", "first", LogClock{2026, 3, 7, 9, 5, 4}, header, sizeof(header), line,
                 sizeof(line));
  EXPECT_STREQ(header, "\n\n--------   7 Mar 2026, archive a.kez\n");
  EXPECT_STREQ(line, "\n09:05:04  first");
  // The date has changed but the archive has not, so the header comes back empty: only a new
  // archive name starts a header.
  FormatLogLines("a.kez", "again", LogClock{2026, 12, 31, 23, 59, 58}, header, sizeof(header),
                 line, sizeof(line));
  EXPECT_STREQ(header, "");
  EXPECT_STREQ(line, "\n23:59:58  again");
}

TEST_F(ConsoleTest, ErrorsAreLoggedEvenWhenSilent) {
  SetLogFileName("./errors.log");
  SetConsoleOutputMode(kConsoleSilent, false);
  iotest::Capture capture;
  // Line breaks and blanks at both ends are trimmed for the log, which puts its own break and time
  // stamp before each entry.
  PrintAndLogError("a.kez", "\nCannot open %s\r\n  ", "x");
  PrintAndLogError("a.kez", "\nsecond");
  // Without an archive the entry gets a stamp but no header.
  PrintAndLogError(nullptr, "\r\nno archive\t");
  PrintAndLogError("b.kez", "third");
  capture.Stop();
  EXPECT_EQ(capture.Out() + capture.Err(), "");
  EXPECT_EQ(iotest::ReadFile("errors.log"),
            "\n\n--------   7 Mar 2026, archive a.kez\n"
            "\n09:05:04  Cannot open x"
            "\n09:05:04  second"
            "\n09:05:04  no archive"
            "\n\n--------   7 Mar 2026, archive b.kez\n"
            "\n09:05:04  third");
}

// Off a terminal, names guarded for display reach the output and the log
// byte for byte, every control character and the escape byte included; so
// do comments that hold the escape byte.
TEST_F(ConsoleTest, GuardedNamesReachFilesAndTheLogUnchanged) {
  SetLogFileName("./errors.log");
  // The literals are split because a hex escape takes in every hex digit after it; "\x01A" would
  // be one character instead of two.
  const std::string name = "a\bb\nc\rd\x01" "A\x7f\x1b" "e";
  const std::string comment = "x\x01" "Jy\x01";
  iotest::Capture capture;
  ConsolePrint("[%s][%s]", GuardedName(name.c_str()), GuardedName(""));
  PrintAndLogError(nullptr, "bad %s", GuardedName(name.c_str()));
  PrintComment(comment.data(), static_cast<int32_t>(comment.size()));
  capture.Stop();
  // Names come back as they went in, and PrintComment adds a line break after its text.
  EXPECT_EQ(capture.Out(), "[" + name + "][]" + comment + "\n");
  EXPECT_EQ(capture.Err(), "bad " + name);
  EXPECT_EQ(iotest::ReadFile("errors.log"), "\n09:05:04  bad " + name);
}

TEST_F(ConsoleTest, LogThatCannotBeOpenedIsReportedAndRunGoesOn) {
  SetLogFileName("./missing-dir/errors.log");
  iotest::Capture capture;
  PrintAndLogError(nullptr, "\nboom");
  capture.Stop();
  // The message itself appears first and the log failure after it. Nothing is thrown, so the
  // caller carries on.
  EXPECT_EQ(capture.Err(), "\nboom\nCannot open ./missing-dir/errors.log");
}

TEST_F(ConsoleTest, AskChoicePrintsItemsAndMatchesHotKeys) {
  struct Case {
    const char* list;
    const char* input;
    int32_t expected;
  } cases[] = {
      {"_Yes_No", "y\n", 1},
      {"_Yes_No", "Y\n", 1},
      {"_Yes_No", "no thanks\n", 2},
      {"_Yes_No", "x\n", 0},
      {"_Yes_No", "\n", 0},
      {"_Yes_No_All_nEver_Rename_Quit", "e\n", 4},
      {"_Yes_No_All_nEver_Rename_Quit", "E\n", 4},
      {"_Yes_No_All_nEver_Rename_Quit", "v\n", 0},
      {"_Yes_No_All_nEver_Rename_Quit", "q\n", 6},
      // At the end of input the most cautious answer is taken.
      {"_Yes_No_All_nEver_Rename_Quit", "", 2},
      {"_Yes_No_All", "", 2},
      {"_Retry_Abort", "", 2},
      {"_Continue_Quit", "", 2},
  };
  for (const Case& c : cases) {
    iotest::FeedStdin(c.input);
    iotest::Capture capture;
    int32_t answer = AskChoice(c.list);
    capture.Stop();
    EXPECT_EQ(answer, c.expected) << c.list << " <- '" << c.input << "'";
  }
  // One line for two questions: the second one meets the end of input and still has to return.
  iotest::FeedStdin("n\n");
  iotest::Capture capture;
  AskChoice("_Yes_No");
  AskChoice("_Yes_No_All_nEver_Rename_Quit");
  capture.Stop();
  // Questions go to stderr. The underscore is replaced by brackets around the capitalised hot key,
  // and the shorter list gets a blank in front.
  EXPECT_EQ(capture.Err(), " [Y]es, [N]o \n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit ");
}

TEST_F(ConsoleTest, NewPasswordIsAskedTwiceUntilBothMatch) {
  // The first pair differs only in the case of one letter, which must count as a mismatch and
  // restart both prompts.
  iotest::FeedStdin("secret\nsecreT\nsecret\nsecret\n");
  char password[kPasswordBufferSize] = {};
  iotest::Capture capture;
  EXPECT_TRUE(PromptPassword(kPasswordNew, nullptr, password, sizeof(password)));
  capture.Stop();
  EXPECT_STREQ(password, "secret");
  EXPECT_EQ(capture.Err(),
            "\nEnter password: \nReenter password: \nERROR: Passwords do not match\n"
            "\nEnter password: \nReenter password: ");
}

TEST_F(ConsoleTest, PasswordPromptResults) {
  char password[kPasswordBufferSize];
  // The longest password the buffer holds is taken whole, as -p takes it.
  const std::string longest(kPasswordBufferSize - 1, 'q');
  // The same line twice, as a new password needs a matching reentry.
  const std::string longestOnce = longest + "\n", longestNew = longestOnce + longestOnce;
  struct Case {
    int32_t purpose;
    const char* input;
    bool expected;
    const char* value;
  } cases[] = {
      {kPasswordForFile, "\n", true, ""},
      {kPasswordForFile, "abc\n", true, "abc"},  // an existing password is asked once
      {kPasswordNew, "abc\n\nabc\nabc\n", true, "abc"},  // an empty reentry does not match
      {kPasswordForFile, longestOnce.c_str(), true, longest.c_str()},
      {kPasswordNew, longestNew.c_str(), true, longest.c_str()},
  };
  for (const Case& c : cases) {
    iotest::FeedStdin(c.input);
    iotest::Capture capture;
    // The prompt shows only the last part of the path, so dir\file.txt is asked for as file.txt.
    EXPECT_EQ(PromptPassword(c.purpose, "dir\\file.txt", password, sizeof(password)), c.expected);
    capture.Stop();
    EXPECT_STREQ(password, c.value);
    if (c.purpose == kPasswordForFile) {
      EXPECT_EQ(capture.Err(), "\nEnter password for file.txt: ");
    }
  }
}

TEST_F(ConsoleTest, NewPasswordAtEndOfInputOrEmptyFromAPipeQuits) {
  // Starts out filled so that the check for an empty buffer proves it was cleared.
  char password[kPasswordBufferSize] = "old";
  // One character more than the buffer holds is refused, never cut to a
  // password the user did not type.
  const std::string tooLong = std::string(kPasswordBufferSize, 'q') + "\n";
  const std::string tooLongTwice = tooLong + tooLong;
  const std::string farTooLong = std::string(1000, 'q') + "\n";
  struct Case {
    int32_t purpose;
    const char* input;
    int expected;
  } cases[] = {
      {kPasswordNew, "", kExitUserBreak},
      {kPasswordNew, "abc\n", kExitUserBreak},
      {kPasswordNew, "\n", kExitUserError},  // an empty new password would mean no encryption
      {kPasswordNew, "\nabc\nabc\n", kExitUserError},  // not asked again from a pipe
      {kPasswordNew, tooLongTwice.c_str(), kExitUserError},
      {kPasswordNew, farTooLong.c_str(), kExitUserError},
      {kPasswordForFile, tooLong.c_str(), kExitUserError},
      {kPasswordForArchive, farTooLong.c_str(), kExitUserError},
  };
  for (const Case& c : cases) {
    iotest::FeedStdin(c.input);
    iotest::Capture capture;
    try {
      PromptPassword(c.purpose, "a.kez", password, sizeof(password));
      // Reached only if the prompt returns instead of throwing its exit code.
      ADD_FAILURE() << "no quit for '" << c.input << "'";
    } catch (int code) {
      EXPECT_EQ(code, c.expected) << c.input;
    }
    capture.Stop();
    EXPECT_STREQ(password, "");  // nothing half-entered is kept
  }
}

TEST_F(ConsoleTest, AnsiSequences) {
  struct Case {
    std::string text;
    int32_t expected;
  } cases[] = {
      {"plain", 0},
      {"\x1b[31mred", 1},
      {"\x1b[1;2\"x", 2},
      {"\x1b[0;59;\"dir\"p", 2},
      {"\x1b[", 1},   // cut off at the end
      {"\x1b", 0},    // ESC as the last byte
      {"x\x1b[12", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindAnsiSequence(c.text.data(), static_cast<int32_t>(c.text.size())), c.expected)
        << c.text;
}

TEST_F(ConsoleTest, CommentsArePrintedInPiecesAndKeyRedefinitionsNotAtAll) {
  std::string comment(2500, 'c');
  // Placed deep in a long text to show that carriage returns are dropped there too, leaving 2499
  // of the 2500 characters.
  comment[1500] = '\r';
  iotest::Capture capture;
  PrintComment(comment.data(), static_cast<int32_t>(comment.size()));
  // The quoted parameter makes this a key redefinition, so not even the harmless "hi" or a line
  // break is printed.
  std::string evil = "hi\x1b[1;2\"";
  PrintComment(evil.data(), static_cast<int32_t>(evil.size()));
  // The length is needed to keep the part after the zero byte. Printing still stops at that byte,
  // so only "ab" appears.
  std::string withZero("ab\0cd", 5);
  PrintComment(withZero.data(), 5);
  capture.Stop();
  EXPECT_EQ(capture.Out(), std::string(2499, 'c') + "\n" + "ab\n");
}

}  // namespace
