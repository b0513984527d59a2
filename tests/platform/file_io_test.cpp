/*
 * Exercises host path conversion, line reading from standard input and terminal echo control on
 * real files, a pseudo-terminal and a pipe. HostReadStdinLine and HostEchoOff take no stream
 * argument, so the tests swap what lies behind stdin or descriptor 0 before calling them. The
 * terminal tests keep a duplicate of the old descriptor 0 and put it back at their end.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/terminal.h"

namespace {

TEST(HostFileIo, BackslashesBecomeSlashesAndLongNamesAreRefused) {
  char out[8];
  ASSERT_TRUE(HostPathFromName("a\\b/c", out, sizeof(out)));
  EXPECT_STREQ(out, "a/b/c");
  // Eight characters and the closing NUL need nine bytes, one more than out holds.
  EXPECT_FALSE(HostPathFromName("12345678", out, sizeof(out)));
  EXPECT_STREQ(out, "");
}

TEST(HostFileIo, StdinLinesLoseLineBreaksAndOverlongTails) {
  char name[] = "/tmp/kezline.XXXXXX";
  int fd = mkstemp(name);
  // Covers a CRLF ending, a line longer than the buffer and a last line with no break at all.
  std::string text = "one\r\n0123456789abc\nlast";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_NE(freopen(name, "rb", stdin), nullptr);
  // Only the name goes; the reopened stdin keeps the contents readable until it is closed.
  unlink(name);
  char buffer[8];
  ASSERT_TRUE(HostReadStdinLine(buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "one");
  ASSERT_TRUE(HostReadStdinLine(buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "012345");  // size - 2 kept, the rest of the line dropped
  ASSERT_TRUE(HostReadStdinLine(buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "last");
  EXPECT_FALSE(HostReadStdinLine(buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "last");  // untouched at the end of input
}

TEST(HostTerminal, EchoOffIsRestored) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int savedStdin = dup(0);
  dup2(slave, 0);
  struct termios t;
  ASSERT_EQ(tcgetattr(0, &t), 0);
  ASSERT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(HostIsTerminal(0));
  ASSERT_TRUE(HostEchoOff());
  ASSERT_EQ(tcgetattr(0, &t), 0);
  EXPECT_FALSE(t.c_lflag & ECHO);
  HostRestoreEcho();
  ASSERT_EQ(tcgetattr(0, &t), 0);
  EXPECT_TRUE(t.c_lflag & ECHO);
  HostRestoreEcho();  // a second restore changes nothing
  dup2(savedStdin, 0);
  close(savedStdin);
  close(slave);
  close(master);
}

TEST(HostTerminal, EchoOffOnAPipeDoesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int savedStdin = dup(0);
  dup2(fds[0], 0);
  EXPECT_FALSE(HostIsTerminal(0));
  // A pipe has no terminal settings, so there is no echo to switch.
  EXPECT_FALSE(HostEchoOff());
  dup2(savedStdin, 0);
  close(savedStdin);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
