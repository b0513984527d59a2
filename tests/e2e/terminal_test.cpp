// Output on a terminal: names from an archive cannot drive it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "e2e/driver.h"
#include "extract/archive_fixture.h"

namespace {

// Runs kez32 in `dir` with standard output on a pseudo-terminal; returns
// what the terminal received.
std::string RunOnTerminal(const e2e::TempDir& dir, const std::vector<std::string>& args,
                          bool errorsToo = false) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "<no pty>";
  const char* slaveName = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    int slave = open(slaveName, O_RDWR);
    if (slave < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    dup2(slave, 1);
    if (errorsToo) dup2(slave, 2);
    e2e::ExecBinary(args);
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

TEST(TerminalE2E, EveryControlCharacterOfANameIsShownAsAMark) {
  e2e::TempDir dir;
  // Seven backspaces would wipe "evil.sh" and leave "notes.txt" in view; a
  // line break or a carriage return would forge a listing line.
  const std::vector<std::string> names = {"evil.sh" + std::string(7, '\b') + "notes.txt",
                                          "two\nlines.txt", "back\rwards.txt"};
  for (const std::string& name : names) dir.Write(name, "x");
  std::vector<std::string> add = {"a", "c.kez"};
  add.insert(add.end(), names.begin(), names.end());
  ASSERT_EQ(dir.Run(add).exitCode, 0);
  const std::vector<std::string> shown = {"evil.sh???????notes.txt", "two?lines.txt", "back?wards.txt"};
  for (const char* command : {"lb", "l", "v", "t"}) {
    std::string out = RunOnTerminal(dir, {command, "c.kez"});
    if (out == "<no pty>") GTEST_SKIP() << "no pseudo-terminal here";
    // The test command wipes its percentage with backspaces of its own.
    if (std::string(command) != "t") {
      EXPECT_EQ(out.find('\b'), std::string::npos) << command;
    }
    for (const std::string& name : shown) EXPECT_NE(out.find(name), std::string::npos) << command << "\n" << out;
    EXPECT_EQ(out.find("\nlines.txt"), std::string::npos) << command;
  }
  // Into a pipe, and on disk, the names stay as they are.
  std::string piped = dir.Run({"lb", "c.kez"}).out;
  for (const std::string& name : names) EXPECT_NE(piped.find(name + "\n"), std::string::npos);
  ASSERT_EQ(dir.Run({"x", "c.kez", "out/"}).exitCode, 0);
  for (const std::string& name : names) EXPECT_TRUE(dir.Exists("out/" + name));
}

TEST(TerminalE2E, ANameWithControlCharactersKeepsTheListingColumns) {
  // Each mark stands for one character of the name, on a terminal and in a
  // pipe: the columns after a short name line up with those of a plain one.
  e2e::TempDir dir;
  const std::string odd = "a\bb\x1b.t";
  const std::string plain = "abcd.t";
  dir.Write(odd, "same size");
  dir.Write(plain, "same size");
  ASSERT_EQ(dir.Run({"a", "c.kez", odd, plain}).exitCode, 0);
  std::string shown = RunOnTerminal(dir, {"l", "c.kez"});
  if (shown == "<no pty>") GTEST_SKIP() << "no pseudo-terminal here";
  const std::string piped = dir.Run({"l", "c.kez"}).out;
  for (const auto& out : {std::make_pair(shown, std::string("a?b?.t")), std::make_pair(piped, odd)}) {
    std::string oddLine, plainLine;
    for (const std::string& line : e2e::Lines(out.first)) {
      if (line.find(out.second) != std::string::npos) oddLine = line;
      if (line.find(plain) != std::string::npos) plainLine = line;
    }
    ASSERT_FALSE(oddLine.empty() || plainLine.empty()) << out.first;
    EXPECT_EQ(oddLine.substr(1 + out.second.size()), plainLine.substr(1 + plain.size())) << out.first;
  }
}

// What follows each appearance of `name` up to the end of its line.
std::set<std::string> TailsAfter(const std::string& out, const std::string& name) {
  std::set<std::string> tails;
  for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1)) {
    size_t from = at + name.size();
    tails.insert(out.substr(from, out.find_first_of("\r\n", from) - from));
  }
  return tails;
}

// The progress and error lines pad a name to their column as it is shown,
// on a terminal (a mark for each control character) and in a pipe (the
// character itself): what follows a name with control characters stands
// where it stands after a plain name of the same length.
TEST(TerminalE2E, ANameWithControlCharactersKeepsTheMessageColumns) {
  const std::string odd = "a\bb\x1b.t";
  const std::string plain = "abcd.t";
  const std::string data = e2e::RandomBytes(3000, 5);
  auto setUp = [&](const e2e::TempDir& dir) {
    dir.Write(odd, data);
    dir.Write(plain, data);
    dir.Write("last.t", "z");
    ASSERT_EQ(dir.Run({"a", "c.kez", odd, plain}).exitCode, 0);
    ASSERT_EQ(dir.Run({"a", "-s", "s.kez", odd, plain, "last.t"}).exitCode, 0);
    ASSERT_EQ(dir.Run({"a", "-m0", "-v2k", "v.kez", odd, plain}).exitCode, 0);
    fixture::ArchiveBuilder both;
    for (const std::string& name : {odd, plain}) {
      fixture::Entry e;
      e.name = name;
      e.data = "damaged";
      e.crcFromData = false;
      both.Add(e);
    }
    dir.Write("bad.kez", both.End().Bytes());
  };
  const std::vector<std::vector<std::string>> commands = {
      {"a", "-idp", "-m0", "-v2k", "new.kez", odd, plain},  // Adding, "..." while writing volumes
      {"t", "-idp", "c.kez"},                                // Testing
      {"x", "-idp", "c.kez", "out/"},                        // Extracting
      {"x", "-idp", "v.part1.kez", "out/"},                  // "..." while reading volumes
      {"x", "-idp", "s.kez", "last.t", "out/"},              // Skipping
      {"t", "-idp", "bad.kez"},                              // CRC failed
      {"m", "-idp", "m.kez", odd, plain},                    // Deleting (the moved files)
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    e2e::TempDir onTerminal;
    setUp(onTerminal);
    std::string shown = RunOnTerminal(onTerminal, args, true);
    if (shown == "<no pty>") GTEST_SKIP() << "no pseudo-terminal here";
    e2e::TempDir inPipe;
    setUp(inPipe);
    e2e::RunResult piped = inPipe.Run(args);
    for (const auto& out : {std::make_pair(shown, std::string("a?b?.t")), std::make_pair(piped.out + piped.err, odd)}) {
      // The two files span different volumes, so each kind of line is
      // compared, not how many of them there are.
      std::set<std::string> plainTails = TailsAfter(out.first, plain);
      std::set<std::string> oddTails = TailsAfter(out.first, out.second);
      EXPECT_FALSE(oddTails.empty()) << out.first;
      EXPECT_TRUE(std::includes(plainTails.begin(), plainTails.end(), oddTails.begin(), oddTails.end()))
          << out.first;
    }
  }
}

TEST(TerminalE2E, ArchiveNamesInConversionAndCommentMessagesShowMarks) {
  // Names of archives (and of the file cw writes) come from disk or from a
  // mask: a line break in one cannot forge a "Done" line.
  e2e::TempDir dir;
  const std::string archive = "fake\nDone.kez";
  dir.Write("f.txt", "data");
  dir.Write("mod.sfx", "a self-extracting module");
  dir.Write("c.txt", "an archive comment");
  dir.MakeDir("bad\nDone.sfx");
  ASSERT_EQ(dir.Run({"a", "-zc.txt", archive, "f.txt"}).exitCode, 0);
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"cw", archive, "two\nlines.txt"}, "Write comment to two?lines.txt"},
      {{"s-", archive}, "fake?Done.kez is not SFX archive"},
      {{"s", "-sfxmod.sfx", archive}, "Converting fake?Done.kez"},
      {{"s", "-sfxbad\nDone.sfx", archive}, "bad?Done.sfx cannot be a SFX module"},
  };
  for (const auto& run : runs) {
    std::string out = RunOnTerminal(dir, run.first, true);
    if (out == "<no pty>") GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_NE(out.find(run.second), std::string::npos) << run.first[0] << "\n" << out;
    EXPECT_EQ(out.find("\nDone.kez"), std::string::npos) << run.first[0] << "\n" << out;
    EXPECT_EQ(out.find("\nlines.txt"), std::string::npos) << run.first[0] << "\n" << out;
    EXPECT_EQ(out.find("\nDone.sfx"), std::string::npos) << run.first[0] << "\n" << out;
  }
}

TEST(TerminalE2E, RecoveryVolumeMessagesShowNamesWithMarks) {
  // A set whose name holds a line break: creating and using its recovery
  // volumes names the volumes on the terminal.
  e2e::TempDir dir;
  const std::string set = "two\nsets";
  dir.Write("data.bin", e2e::RandomBytes(9000, 5));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v4k", set + ".kez", "data.bin"}).exitCode, 0);
  std::string rv = RunOnTerminal(dir, {"rv1", set + ".part1.kez"});
  if (rv == "<no pty>") GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_NE(rv.find("Creating two?sets.part1.rev"), std::string::npos) << rv;
  unlink((dir / (set + ".part2.kez")).c_str());
  std::string rc = RunOnTerminal(dir, {"rc", set + ".part1.kez"});
  EXPECT_NE(rc.find("Cannot find volume two?sets.part2.kez"), std::string::npos) << rc;
  for (const std::string& out : {rv, rc}) EXPECT_EQ(out.find("\nsets"), std::string::npos) << out;
  EXPECT_TRUE(dir.Exists(set + ".part2.kez"));
}

TEST(TerminalE2E, RepairMessagesShowNamesWithMarks) {
  // A damaged archive rebuilt by a header scan: its own name and that of a
  // file whose header fails its CRC are shown.
  e2e::TempDir dir;
  dir.Write("two\nlines.txt", "some text to keep");
  ASSERT_EQ(dir.Run({"a", "-idp", "plain.kez", "two\nlines.txt"}).exitCode, 0);
  std::string data = dir.Read("plain.kez");
  data.replace(9, 4, "ZZZZ");             // the main header
  data[20] = static_cast<char>(data[20] ^ 0x01);  // the file header's CRC
  dir.Write("ba\nd.kez", data);
  std::string out = RunOnTerminal(dir, {"r", "-y", "ba\nd.kez"});
  if (out == "<no pty>") GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_NE(out.find("Reconstructing ba?d.kez"), std::string::npos) << out;
  EXPECT_NE(out.find("Suspicious entry two?lines.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nlines.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("\nd.kez"), std::string::npos) << out;
}

}  // namespace
