/*
 * Checks how exit codes merge into one result, how raising a code throws it as an int, and how
 * retry prompts and user breaks behave when switched off. The tests that raise through the global
 * ErrState clear it first, since it keeps what earlier tests left there. Break handling is tested
 * in forked children, because the handler ends its process; the parent judges them by exit status
 * and by the files left behind.
 */
#include "base/error_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Codes are merged from left to right into a fresh state, and expected is the code that remains.
struct MergeCase {
  std::vector<int> codes;
  int expected;
};

// The outcome depends on order as well as on value. 255 stays when it comes first but does not
// displace an earlier 1 or 8, and a merged 0 replaces an earlier 3. In {0, 1, 2} the code moves
// from 0 to 1 and then to 2.
TEST(ErrorStateTest, MergeRuleKeepsTheGraverCode) {
  const MergeCase cases[] = {
      {{3, 1}, 3},   {{1, 2}, 2},     {{2, 1}, 2},   {{9, 2}, 9},     {{2, 6}, 6},
      {{255}, 255},  {{1, 255}, 1},   {{255, 1}, 255}, {{255, 2}, 255}, {{3, 0}, 0},
      {{7, 3}, 3},   {{0, 1, 2}, 2},  {{8, 255}, 8},
  };
  for (const MergeCase& c : cases) {
    ErrorState state;
    for (int code : c.codes) state.MergeExitCode(code);
    EXPECT_EQ(state.Code, c.expected) << "sequence starting " << c.codes[0];
    // Each merge counts, even one that leaves the code alone or sets it to 0: {3, 0} ends with
    // code 0 and a count of 2.
    EXPECT_EQ(state.ErrorCount, static_cast<int>(c.codes.size()));
  }
}

TEST(ErrorStateTest, ClearRestoresTheStartState) {
  ErrorState state;
  state.MergeExitCode(5);
  state.BreakHandling = false;
  state.NoRetryPrompts = true;
  state.Clear();
  EXPECT_EQ(state.Code, 0);
  EXPECT_EQ(state.ErrorCount, 0);
  EXPECT_TRUE(state.BreakHandling);
  EXPECT_FALSE(state.NoRetryPrompts);
}

TEST(ErrorStateTest, RaiseMergesIntoTheGlobalStateAndThrows) {
  ErrState.Clear();
  try {
    ErrState.Raise(kExitCrc);
    // Reached only if Raise comes back without throwing.
    FAIL() << "Raise returned";
  } catch (int code) {
    EXPECT_EQ(code, kExitCrc);
  }
  EXPECT_EQ(ErrState.Code, kExitCrc);
  EXPECT_EQ(ErrState.ErrorCount, 1);
}

TEST(ErrorStateTest, UserBreakCodeIsIgnoredWhileBreakHandlingIsOff) {
  ErrState.Clear();
  ErrState.BreakHandling = false;
  // With break handling off, Raise returns normally for this one code and merges nothing, so the
  // code stays 0.
  EXPECT_NO_THROW(ErrState.Raise(kExitUserBreak));
  EXPECT_EQ(ErrState.Code, 0);
  // Other codes still end the run in that window.
  EXPECT_THROW(ErrState.Raise(kExitWrite), int);
  // Needed for the next check, and it also leaves the global flag on for the tests that follow.
  ErrState.BreakHandling = true;
  EXPECT_THROW(ErrState.Raise(kExitUserBreak), int);
}

TEST(ErrorStateTest, RetryPromptsAnswerAbortWhenPromptsAreOff) {
  ErrState.Clear();
  ErrState.NoRetryPrompts = true;
  // Both streams are captured to show that the answer is given without a question being printed.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ErrState.RetryReadPrompt("a.bin"));
  EXPECT_FALSE(ErrState.RetryWritePrompt("a.bin"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ErrorStateTest, FailRoutinesRaiseTheirCodes) {
  // The lambdas capture nothing, so they convert to plain function pointers; they reach ErrState
  // because it is global.
  struct {
    void (*fail)();
    int code;
  } const cases[] = {
      {[] { ErrState.FailOutOfMemory(); }, kExitMemory},
      {[] { ErrState.FailOpen("x"); }, kExitOpen},
      {[] { ErrState.FailRead("x"); }, kExitFatal},
      {[] { ErrState.FailWrite(nullptr, "x"); }, kExitWrite},
      {[] { ErrState.FailSeek("x"); }, kExitFatal},
      {[] { ErrState.FailClose("x"); }, kExitFatal},
  };
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    // Without this the code would be the merged result of the earlier cases and not that of the
    // routine under test.
    ErrState.Clear();
    try {
      c.fail();
    } catch (int code) {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(ErrState.Code, c.code);
    }
  }
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Not enough memory"), std::string::npos);
  EXPECT_NE(err.find("Cannot open x"), std::string::npos);
  EXPECT_NE(err.find("Write error in the file x"), std::string::npos);
}

// A total of 0 gives 0, a part above the total is held at 100, and fractions are dropped, so 2 of
// 3 is 66. With parts near INT64_MAX, multiplying by 100 first would overflow; INT64_MAX / 2 is
// just under half and must give 49.
TEST(PercentOfTest, Cases) {
  const struct {
    int64_t part, total;
    int expected;
  } cases[] = {
      {5, 0, 0}, {7, 5, 100}, {1, 3, 33}, {0, 10, 0}, {10, 10, 100}, {2, 3, 66},
      {INT64_MAX / 2, INT64_MAX, 49}, {INT64_MAX - 1, INT64_MAX, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentOf(c.part, c.total), c.expected) << c.part << "/" << c.total;
  }
}

}  // namespace

// The break handler runs in a child so that its _exit does not end the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_io.h"

namespace {

TEST(UserBreakTest, PrintsDeletesFilesBeingCreatedAndExitsWith255) {
  // mkdtemp writes the chosen name over the X places, so this must be a writable array.
  char dirTemplate[] = "/tmp/kez_break_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string partial = dir + "/partial.bin";
  const std::string output = dir + "/out.txt";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard output now leads to out.txt, where the parent can read the handler's message after
    // the child has gone.
    dup2(out, 1);
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    close(fd);
    // The file is tracked by name, so the handler can remove it although its descriptor is already
    // closed.
    HostTrackCreating(partial.c_str());
    ErrState.InstallBreakHandlers(true);
    // Tells the parent that the handlers are in place. A signal sent earlier could kill the child
    // by default action.
    if (write(pipeFds[1], "r", 1) != 1) _exit(1);
    while (true) pause();
  }
  // With the parent's write end closed, the read below returns 0 if the child dies early, where it
  // would otherwise wait forever.
  close(pipeFds[1]);
  char ready = 0;
  ASSERT_EQ(read(pipeFds[0], &ready, 1), 1);
  close(pipeFds[0]);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child must end through an exit, not be killed by the signal, or it would have no exit
  // status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_NE(access(partial.c_str(), F_OK), 0) << "file being created survived the break";

  FILE* in = fopen(output.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char text[64] = {};
  size_t length = fread(text, 1, sizeof(text) - 1, in);
  fclose(in);
  EXPECT_EQ(std::string(text, length), "\nUser break\n");
  unlink(output.c_str());
  rmdir(dir.c_str());
}

TEST(UserBreakTest, SignalsAreIgnoredWhileBreakHandlingIsOff) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ErrState.InstallBreakHandlers(false);
    // Were the signals not ignored, the child would be killed or leave through the handler, and
    // the parent would not see status 0.
    raise(SIGINT);
    raise(SIGTERM);
    ErrState.InstallBreakHandlers(true);
    // The result travels in the exit status. _exit also skips the exit handlers and buffered
    // output the child inherited from the test process.
    _exit(ErrState.BreakHandling ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
