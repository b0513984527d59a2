// Output on a terminal: names from an archive cannot drive it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/driver.h"

namespace {

// Runs kez32 in `dir` with standard output on a pseudo-terminal; returns
// what the terminal received.
std::string RunOnTerminal(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "<no pty>";
  const char* slaveName = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    int slave = open(slaveName, O_RDWR);
    if (slave < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    dup2(slave, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(e2e::BinaryPath()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(e2e::BinaryPath(), argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  waitpid(pid, nullptr, 0);
  close(master);
  return out;
}

TEST(TerminalE2E, ControlCharactersInNamesAreNeutralised) {
  e2e::TempDir dir;
  const std::string evil = "evil\x1b[31mred";
  dir.Write(evil, "x");
  ASSERT_EQ(dir.Run({"a", "e.kez", evil}).exitCode, 0);
  std::string shown = RunOnTerminal(dir, {"lb", "e.kez"});
  if (shown == "<no pty>") GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.find("evil?[31mred"), std::string::npos) << shown;
  // Into a pipe the name stays as it is.
  EXPECT_NE(dir.Run({"lb", "e.kez"}).out.find(evil), std::string::npos);
}

}  // namespace
