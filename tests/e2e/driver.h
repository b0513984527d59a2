// End-to-end driver: runs the real kez32 binary in a fresh temporary directory.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;  // process exit status, or 128 + signal number
  std::string out;    // standard output
  std::string err;    // standard error
};

// A fresh directory under $TMPDIR, removed with everything in it when the
// object dies (unless KEZ_E2E_KEEP is set, to look at a failing case).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes a file (making its parent directories) and reads one back.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;
  // Sorted relative names of every file and directory below the root
  // (directories end in '/').
  std::vector<std::string> List() const;

  // Runs kez32 with the arguments, in this directory, feeding `input` to
  // standard input (closed after it). Extra environment entries as "NAME=value".
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::string>& env = {}) const;
  // As Run, with standard input read from the file `inputFile` and standard
  // output written to the file `outputFile` (names in this directory); an
  // empty name keeps the pipe of Run.
  RunResult RunRedirected(const std::vector<std::string>& args, const std::string& inputFile,
                          const std::string& outputFile, const std::string& input = "") const;

 private:
  RunResult RunWith(const std::vector<std::string>& args, const std::string& input,
                    const std::vector<std::string>& env, const std::string& inputFile,
                    const std::string& outputFile) const;
  std::string path_;
};

// kez32 started in the background in a directory, its standard input a
// pipe held open until Finish: a run can be kept waiting at a prompt while
// the test does something else. Both output streams go to `out`.
class BackgroundRun {
 public:
  BackgroundRun(const TempDir& dir, const std::vector<std::string>& args);
  ~BackgroundRun();  // a run still going is killed
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Reads the run's output until it holds the text; false when the run
  // ended (or fell silent for a minute) first.
  bool WaitFor(const std::string& text);
  void Signal(int signalNumber);
  // Sends input and keeps standard input open (an answer to a prompt).
  void Send(const std::string& input);
  // Sends the input, closes standard input and waits for the end.
  RunResult Finish(const std::string& input = "");
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(int waitMs);
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

// Path of the kez32 binary under test.
const char* BinaryPath();
// In a forked child: a clean, predictable environment (no KEZ switches leak
// in from the caller, TZ=UTC, then the extra "NAME=value" entries), then the
// binary with the arguments. For tests that set up the child's terminal or
// user themselves.
[[noreturn]] void ExecBinary(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Runs kez32 in `dir` as a user without the power to write read-only files
// (nobody when the tests run as root); output and errors together in `out`,
// exit code 126 when the user cannot be changed.
RunResult RunAsPlainUser(const std::string& dir, const std::vector<std::string>& args);

// Names in the folder (not below it) of the program's temporary files.
std::vector<std::string> TempFilesIn(const std::string& folder);

// The non-empty lines of a text, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

// The text with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The lines in sorted order.
std::vector<std::string> Sorted(std::vector<std::string> lines);

// Deterministic pseudo-random bytes for test data.
std::string RandomBytes(size_t size, unsigned seed);

// Gives a file the modified and accessed time t (seconds since 1970).
void SetMTime(const std::string& path, time_t t);
// Writes a file of the folder and gives it the time t.
void WriteAt(const TempDir& dir, const std::string& name, const std::string& bytes, time_t t);

}  // namespace e2e
