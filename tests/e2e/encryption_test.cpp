// Encryption as the user asked for it: a password that is never empty, and
// an archive with encrypted headers that stays encrypted whatever adds to it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

// Lines of a technical listing that name a data header of the given type.
std::vector<std::string> DataHeaderLines(const std::string& listing, const std::string& type) {
  std::vector<std::string> lines = e2e::Lines(listing), found;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i] == "Data header type: " + type) found.push_back(lines[i + 1]);
  }
  return found;
}

// A refused run leaves the archive it was to change as it was, and makes
// none where there was none.
void ExpectArchiveAsBefore(const e2e::TempDir& dir, bool existing, const std::string& before) {
  if (existing)
    EXPECT_EQ(dir.Read("n.kez"), before);
  else
    EXPECT_FALSE(dir.Exists("n.kez"));
}

TEST(EncryptionE2E, EmptyPasswordAtThePromptStopsAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    bool existing;  // the archive is there before the run
  } cases[] = {
      {{"a", "-p", "n.kez", "a.txt"}, false},
      {{"a", "-hp", "n.kez", "a.txt"}, false},
      {{"m", "-p", "n.kez", "a.txt"}, false},
      {{"a", "-hp", "n.kez", "a.txt"}, true},
      {{"u", "-p", "n.kez", "a.txt"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.existing ? " existing" : " new"));
    e2e::TempDir dir;
    dir.Write("a.txt", "private words");
    std::string before;
    if (c.existing) {
      dir.Write("b.txt", "old");
      ASSERT_EQ(dir.Run({"a", "n.kez", "b.txt"}).exitCode, 0);
      before = dir.Read("n.kez");
      dir.Write("a.txt", "private words, changed");
    }
    e2e::RunResult r = dir.Run(c.args, "\n");
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: Empty password"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
    ExpectArchiveAsBefore(dir, c.existing, before);
    EXPECT_TRUE(dir.Exists("a.txt"));
  }
}

// The longest password -p takes works typed at the prompt, and the other
// way round; one character more is refused at the prompt, never cut.
TEST(EncryptionE2E, PasswordLimitIsTheSameAtThePromptAndOnTheCommandLine) {
  const std::string longest(127, 'q'), tooLong(128, 'q');
  struct Case {
    std::vector<std::string> make;  // how the archive is made
    std::string makeInput;
    std::vector<std::string> use;  // how it is read back
    std::string useInput;
  } cases[] = {
      {{"a", "-p" + longest, "n.kez", "a.txt"}, "", {"x", "n.kez"}, longest + "\n"},
      {{"a", "-hp" + longest, "n.kez", "a.txt"}, "", {"x", "n.kez"}, longest + "\n"},
      {{"a", "-p", "n.kez", "a.txt"}, longest + "\n" + longest + "\n", {"x", "-p" + longest, "n.kez"}, ""},
      {{"a", "-hp", "n.kez", "a.txt"}, longest + "\n" + longest + "\n", {"x", "-hp" + longest, "n.kez"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make[1].substr(0, 3) + " " + c.use[1].substr(0, 3));
    e2e::TempDir dir;
    dir.Write("a.txt", "private words");
    e2e::RunResult made = dir.Run(c.make, c.makeInput);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    std::remove((dir / "a.txt").c_str());
    e2e::RunResult x = dir.Run(c.use, c.useInput);
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_EQ(dir.Read("a.txt"), "private words");
  }

  // Too long at the prompt: for a new archive, an -hp archive and a file.
  e2e::TempDir dir;
  dir.Write("a.txt", "private words");
  ASSERT_EQ(dir.Run({"a", "-p" + longest, "p.kez", "a.txt"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"a", "-hp" + longest, "h.kez", "a.txt"}).exitCode, 0);
  const std::string plainBefore = dir.Read("p.kez");
  struct Refused {
    std::vector<std::string> args;
    std::string input;
  } refused[] = {
      {{"a", "-p", "n.kez", "a.txt"}, tooLong + "\n" + tooLong + "\n"},
      {{"a", "-p", "p.kez", "a.txt"}, tooLong + "\n" + tooLong + "\n"},
      {{"x", "-o+", "p.kez"}, tooLong + "\n"},
      {{"x", "-o+", "h.kez"}, tooLong + "\n"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    dir.Write("a.txt", "changed on disk");
    e2e::RunResult r = dir.Run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: The password is longer than 127 characters"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.Exists("n.kez"));
    EXPECT_EQ(dir.Read("p.kez"), plainBefore);
    EXPECT_EQ(dir.Read("a.txt"), "changed on disk");
  }
}

// With -si standard input is the data to archive: a password, a comment or
// a list cannot be read from it too, or lines of the data would become the
// password and never reach the archive. The run stops before writing.
TEST(EncryptionE2E, DataOnStandardInputAnswersNoPromptAndNoSwitch) {
  const std::string data = "first line\nsecond line\nsame\nsame\nlast line\n";
  struct Case {
    std::vector<std::string> args;
    bool existing;  // an archive with encrypted headers is there before the run
  } cases[] = {
      {{"a", "-si", "-p", "n.kez"}, false},
      {{"a", "-p", "-sid.txt", "n.kez"}, false},
      {{"a", "-hp", "-si", "n.kez"}, false},
      {{"m", "-si", "-p", "n.kez"}, false},
      {{"a", "-si", "-z", "n.kez"}, false},
      {{"a", "-si", "-x@", "n.kez"}, false},
      {{"a", "-sid.txt", "n.kez"}, true},
      {{"u", "-si", "-p", "n.kez"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + (c.existing ? " existing" : " new"));
    e2e::TempDir dir;
    std::string before;
    if (c.existing) {
      dir.Write("b.txt", "old");
      ASSERT_EQ(dir.Run({"a", "-hpsame", "n.kez", "b.txt"}).exitCode, 0);
      before = dir.Read("n.kez");
    }
    e2e::RunResult r = dir.Run(c.args, data);
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: Standard input holds the data to archive (-si)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
    ExpectArchiveAsBefore(dir, c.existing, before);
  }
  // With the password on the command line the data is stored whole.
  e2e::TempDir dir;
  ASSERT_EQ(dir.Run({"a", "-si", "-ppw", "n.kez"}, data).exitCode, 0);
  ASSERT_EQ(dir.Run({"x", "-ppw", "n.kez"}).exitCode, 0);
  EXPECT_EQ(dir.Read("stdin"), data);
}

// Runs kez32 in `dir` on a pseudo-terminal; each time the terminal shows
// the next prompt, the next answer is typed. Returns the exit code (-1
// without a terminal) and what the terminal showed.
int RunTyping(const e2e::TempDir& dir, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& dialogue, std::string* shown) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* slaveName = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slaveName, O_RDWR);
    if (slave < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    e2e::ExecBinary(args);
  }
  size_t next = 0, seen = 0;
  char buf[4096];
  for (;;) {
    if (next < dialogue.size()) {
      size_t at = shown->find(dialogue[next].first, seen);
      if (at != std::string::npos) {
        seen = at + dialogue[next].first.size();
        const std::string& answer = dialogue[next].second;
        if (write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
        next++;
        continue;
      }
    }
    // A program that waits for an answer the dialogue does not give must
    // not hang the suite.
    struct pollfd wait = {master, POLLIN, 0};
    if (poll(&wait, 1, 30000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown->append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(EncryptionE2E, EmptyPasswordOnATerminalIsAskedAgain) {
  e2e::TempDir dir;
  dir.Write("a.txt", "private words");
  std::string shown;
  int code = RunTyping(dir, {"a", "-p", "n.kez", "a.txt"},
                       {{"Enter password: ", "\n"},
                        {"Empty password", ""},
                        {"Enter password: ", "pw\n"},
                        {"Reenter password: ", "pw\n"}},
                       &shown);
  if (code == -1) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(code, 0) << shown;
  EXPECT_EQ(shown.find("pw"), std::string::npos) << "the password was echoed";
  e2e::RunResult wrong = dir.Run({"t", "-pother", "n.kez"});
  EXPECT_EQ(wrong.exitCode, 3) << wrong.out << wrong.err;
  EXPECT_EQ(dir.Run({"t", "-ppw", "n.kez"}).exitCode, 0);
}

TEST(EncryptionE2E, EveryDataHeaderOfAnEncryptedHeaderArchiveIsEncrypted) {
  // The password reaches the later commands in every way but -hp; and -hp
  // on a rewrite of an archive with plain headers encrypts them all.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool plainBefore;  // the archive is made without -hp
  } cases[] = {
      {{"c", "-psecret", "-zc.txt", "n.kez"}, "", false},
      {{"c", "-zc.txt", "n.kez"}, "secret\n", false},
      {{"cf", "-psecret", "n.kez", "a.txt"}, "note on a\n", false},
      {{"c", "-hpsecret", "-zc.txt", "n.kez"}, "", false},
      {{"c", "-hpsecret", "-zc.txt", "n.kez"}, "", true},
      {{"cf", "-hpsecret", "n.kez", "a.txt"}, "note on a\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.plainBefore ? " plain before" : ""));
    e2e::TempDir dir;
    dir.Write("a.txt", "hello");
    dir.Write("c.txt", "archive comment");
    if (c.plainBefore) {
      ASSERT_EQ(dir.Run({"a", "n.kez", "a.txt"}).exitCode, 0);
    } else {
      ASSERT_EQ(dir.Run({"a", "-hpsecret", "n.kez", "a.txt"}).exitCode, 0);
    }
    e2e::RunResult r = dir.Run(c.args, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("n.kez").find("a.txt"), std::string::npos) << "a stored name in plain form";
    e2e::RunResult list = dir.Run({"lt", "-psecret", "n.kez"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> comments = DataHeaderLines(list.out, "CMT");
    ASSERT_FALSE(comments.empty()) << list.out;
    for (const std::string& line : comments) EXPECT_EQ(line.substr(0, 4), "*CMT") << list.out;
    std::string expected = c.args[0] == "cf" ? "note on a" : "archive comment";
    EXPECT_NE(list.out.find(expected), std::string::npos) << list.out;
    EXPECT_EQ(dir.Run({"t", "-psecret", "n.kez"}).exitCode, 0);
  }
}

}  // namespace
