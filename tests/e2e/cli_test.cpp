// The command line as a user meets it: help, switches, "--", the
// configuration file beside the program and the KEZ variable.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;

// Begins with the line break that opens the output, so a match at position 0 means nothing was
// printed ahead of the banner.
const char kBanner[] = "\nKEZ 3.30    22 Jan 2004";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns an empty string when the file cannot be opened, so a missing output file looks the same
// as one with no output.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A copy of the program inside the temporary directory, so that its own
// directory (where it looks for "kez.ini") is one the test controls.
class CopiedProgram {
 public:
  // Keeps a reference to the directory, which must therefore outlive this object. The program goes
  // in bin and runs in work, so a configuration file beside it and one in the current directory
  // can be told apart.
  explicit CopiedProgram(const TempDir& dir) : dir_(dir) {
    dir.MakeDir("bin");
    dir.MakeDir("work");
    path_ = dir / "bin/kez32";
    dir.Write("bin/kez32", Slurp(e2e::BinaryPath()));
    // execv needs the execute permission, which a file written as plain data need not have.
    chmod(path_.c_str(), 0755);
  }

  // Replaces the whole file; an empty text leaves an empty file in place rather than removing it.
  void WriteConfig(const std::string& text) const { dir_.Write("bin/kez.ini", text); }

  // Runs the copy in dir/work with standard input empty.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    const std::string outName = dir_ / "out.txt";
    const std::string errName = dir_ / "err.txt";
    pid_t pid = fork();
    if (pid == 0) {
      // The output files are opened after this change of directory, so the paths from dir_ have to
      // be absolute. Code 127 marks a failed set-up and differs from the codes 0 and 7 that the
      // tests expect.
      if (chdir((dir_ / "work").c_str()) != 0) _exit(127);
      int in = open("/dev/null", O_RDONLY);
      int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(127);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // Clears what the child inherits, so settings in the shell that runs the tests cannot change
      // the results. It comes before the loop so that a KEZ given by the test survives.
      unsetenv("KEZ");
      unsetenv("KEZ_DOS_MODE");
      // putenv keeps the pointer it is given instead of copying the text, hence the strdup; the
      // memory goes away when execv replaces the process.
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(path_.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path_.c_str(), argv.data());
      // Reached only when execv fails. _exit ends the child without running the exit handlers and
      // flushing the buffers it shares with the test program.
      _exit(127);
    }
    int status = 0;
    // The output is complete only once the child has ended, so the files are read after this.
    waitpid(pid, &status, 0);
    RunResult result;
    // A child killed by a signal gets 128 plus its number, as in a shell: signal 11 gives 139.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = Slurp(outName);
    result.err = Slurp(errName);
    return result;
  }

 private:
  const TempDir& dir_;
  std::string path_;
};

TEST(CliTest, NoArgumentsPrintsBannerAndHelp) {
  TempDir dir;
  RunResult r = dir.Run({});
  EXPECT_EQ(r.exitCode, 0);
  // rfind with position 0 can match only at the very start of the text.
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nUsage:     kez <command> -<switch 1> -<switch N> <archive> <files...>"));
  EXPECT_TRUE(Contains(r.out, "\n  z<file>       Read archive comment from file\n"));
  EXPECT_TRUE(Contains(r.out, "\n  ee            Do not save and extract extended attributes"));
  // Switches kept out of the help.
  EXPECT_FALSE(Contains(r.out, "ioff"));
  EXPECT_FALSE(Contains(r.out, "NTFS"));
  // The banner appears once even though the help prints it too.
  EXPECT_EQ(r.out.find(kBanner, 1), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(CliTest, HelpCasesExitWithZero) {
  TempDir dir;
  // No arc.kez exists here, so help has to be chosen from the command word alone, before the
  // archive is opened.
  const std::vector<std::vector<std::string>> cases = {
      {"x"}, {"xa", "arc.kez"}, {"ta", "arc.kez"}, {"q", "arc.kez"}, {"cz", "arc.kez"}, {"rq", "arc.kez"}, {"-?"},
  };
  for (const auto& args : cases) {
    RunResult r = dir.Run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_TRUE(Contains(r.out, "<Commands>")) << args[0];
  }
}

TEST(CliTest, DosModeHidesTheExtendedAttributeLine) {
  TempDir dir;
  RunResult r = dir.Run({}, "", {"KEZ_DOS_MODE=1"});
  EXPECT_EQ(r.exitCode, 0);
  // Shows that the list of switches was printed at all, so the missing line below means something.
  EXPECT_TRUE(Contains(r.out, "\n  en            "));
  EXPECT_FALSE(Contains(r.out, "\n  ee            "));
}

TEST(CliTest, BareListingAloneGivesHelpWithoutBanner) {
  TempDir dir;
  RunResult r = dir.Run({"lb"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(Contains(r.out, "KEZ 3.30"));
  EXPECT_TRUE(Contains(r.out, "<Commands>"));
}

TEST(CliTest, UnknownSwitchEndsWithCode7) {
  TempDir dir;
  for (const char* sw : {"-b", "-ol", "-md100", "-Q"}) {
    RunResult r = dir.Run({"l", sw, "arc.kez"});
    EXPECT_EQ(r.exitCode, 7) << sw;
    // The message leaves out the hyphen, so sw + 1 steps over it: "-md100" is reported as "md100".
    EXPECT_TRUE(Contains(r.out, std::string("\nERROR: Unknown option: ") + (sw + 1))) << sw << r.out;
    // No command ran, so no banner either.
    EXPECT_FALSE(Contains(r.out, "KEZ 3.30")) << sw;
  }
}

TEST(CliTest, SlashBeginsAPathNotASwitch) {
  TempDir dir;
  // "/b" would be an unknown option if '/' introduced switches.
  RunResult r = dir.Run({"l", "/nonexistent-dir/arc.kez", "/b"});
  EXPECT_NE(r.exitCode, 7);
  EXPECT_FALSE(Contains(r.out, "Unknown option"));
}

TEST(CliTest, DoubleHyphenEndsSwitches) {
  TempDir dir;
  RunResult r = dir.Run({"l", "--", "-y.kez"});
  EXPECT_NE(r.exitCode, 7);
  EXPECT_FALSE(Contains(r.out, "Unknown option"));
  // Shows that the word was taken as an archive name and not merely ignored.
  EXPECT_TRUE(Contains(r.err, "Cannot open -y.kez")) << r.err;

  // Without it the same word is an unknown switch.
  RunResult s = dir.Run({"l", "-b.kez"});
  EXPECT_EQ(s.exitCode, 7);
}

TEST(CliTest, ArchiveNameWithoutExtensionGetsKez) {
  TempDir dir;
  RunResult r = dir.Run({"l", "arc"});
  EXPECT_TRUE(Contains(r.err, "Cannot open arc.kez")) << r.err;
  RunResult keep = dir.Run({"l", "arc.old"});
  EXPECT_TRUE(Contains(keep.err, "Cannot open arc.old")) << keep.err;
}

TEST(CliTest, ConfigFileIsReadFromTheProgramDirectory) {
  TempDir dir;
  CopiedProgram program(dir);
  program.WriteConfig("; comment line\n  switches=-b\nswitches=-q\n");
  RunResult r = program.Run({});
  // Both switches are unknown and would give code 7, so only the letter in the message tells which
  // line was read.
  EXPECT_EQ(r.exitCode, 7) << r.out;
  // The indented line does not count; the second one does.
  EXPECT_TRUE(Contains(r.out, "Unknown option: q")) << r.out;

  // One in the current directory is not looked at.
  program.WriteConfig("");
  dir.Write("work/kez.ini", "switches=-q\n");
  EXPECT_EQ(program.Run({}).exitCode, 0);
}

TEST(CliTest, CfgMinusSkipsConfigFileAndEnvironment) {
  TempDir dir;
  CopiedProgram program(dir);
  // The keyword is accepted in capitals too. The first run shows that this file does cause an
  // error, without which the runs with -cfg- would prove nothing.
  program.WriteConfig("SWITCHES=-q\n");
  EXPECT_EQ(program.Run({}).exitCode, 7);
  EXPECT_EQ(program.Run({"-cfg-"}).exitCode, 0);
  // The switch is found in either case, and even after "--", where other words are no longer
  // switches.
  EXPECT_EQ(program.Run({"--", "-CFG-"}).exitCode, 0);

  program.WriteConfig("");
  EXPECT_EQ(program.Run({}, {"KEZ=-q"}).exitCode, 7);
  EXPECT_EQ(program.Run({"-cfg-"}, {"KEZ=-q"}).exitCode, 0);
}

TEST(CliTest, LaterSourcesOverrideEarlierOnes) {
  TempDir dir;
  CopiedProgram program(dir);
  // The message mode decides where the help goes: nowhere, or stderr.
  program.WriteConfig("switches=-inul\n");
  RunResult silent = program.Run({});
  EXPECT_EQ(silent.exitCode, 0);
  EXPECT_EQ(silent.out + silent.err, "");

  // The configuration file still says -inul, so help on stderr shows that the variable is applied
  // after it.
  RunResult env = program.Run({}, {"KEZ=-ierr"});
  EXPECT_EQ(env.out, "");
  EXPECT_TRUE(Contains(env.err, "<Commands>"));

  program.WriteConfig("switches=-ierr\n");
  // File and variable now both say -ierr, so silence can come only from the argument, which is
  // applied last.
  RunResult args = program.Run({"-inul"}, {"KEZ=-ierr"});
  EXPECT_EQ(args.out + args.err, "");
}

TEST(CliTest, DoubleHyphenInEnvironmentIsRejected) {
  TempDir dir;
  RunResult r = dir.Run({}, "", {"KEZ=-y --"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_TRUE(Contains(r.out, "Unknown option: -"));
}

}  // namespace

namespace {

TEST(CliE2E, ValuesTooLongForTheirFieldAreRefused) {
  e2e::TempDir dir;
  dir.Write("a.txt", "a");
  struct Case {
    // For -p the limit is tested exactly: 128 characters are refused here and 127 are accepted at
    // the end. The other two values are simply far too long.
    std::string arg;
  } cases[] = {{"-p" + std::string(128, 'x')}, {"-w" + std::string(1100, 'y')}, {"-ilog" + std::string(1100, 'z')}};
  for (const Case& c : cases) {
    e2e::RunResult r = dir.Run({"a", c.arg, "x.kez", "a.txt"});
    EXPECT_EQ(r.exitCode, 7) << c.arg.substr(0, 8);
    EXPECT_NE(r.out.find("ERROR: Too long"), std::string::npos) << r.out;
    // The length is checked before the command starts, so no archive is left behind.
    EXPECT_FALSE(dir.Exists("x.kez"));
  }
  EXPECT_EQ(dir.Run({"a", "-p" + std::string(127, 'x'), "x.kez", "a.txt"}).exitCode, 0);
}

}  // namespace
