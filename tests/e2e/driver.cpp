/*
 * Runs the program under test in child processes and manages the temporary directories they work
 * in. Each run forks, connects pipes to the child, changes into the directory and ends in ExecAt,
 * which sets the environment and calls execv. The parent closes its copies of the child's pipe
 * ends, collects output until it ends and only then reaps the child for its exit code. TempDir
 * does this in one call, while BackgroundRun spreads it over its constructor, WaitFor, Send and
 * Finish. The remaining helpers prepare test files or compare text.
 */
#include "e2e/driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

const char* BinaryPath() { return KEZ32_BINARY; }

namespace {

// Deletes depth first, because rmdir takes only empty folders. lstat keeps it from following
// links: a link is unlinked itself and its target stays. A path that does not exist is skipped
// quietly.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken the rights off a folder; without them its entries could not be read or
    // removed.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* ent = readdir(dir)) {
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Adds each entry before going below it, with names relative to root: a folder gives "out/" and
// then its file "out/f.bin". rel is empty for the root itself. Links are listed as plain names and
// not entered, and the order is that of readdir until List sorts it.
void ListInto(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  DIR* dir = opendir((root + (rel.empty() ? "" : "/" + rel)).c_str());
  if (!dir) return;
  while (dirent* ent = readdir(dir)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.push_back(child + "/");
      ListInto(root, child, out);
    } else {
      out.push_back(child);
    }
  }
  closedir(dir);
}

}  // namespace

namespace {

// Runs in the forked child and does not come back. The argv pointers borrow from args, which stays
// alive until execv replaces the process. If execv fails the child ends with code 127, through
// _exit so that it does not run the exit handlers or flush the buffers copied from the test
// process.
[[noreturn]] void ExecAt(const char* binary, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  unsetenv("KEZ");
  unsetenv("KEZ_DOS_MODE");
  setenv("TZ", "UTC", 1);
  // putenv keeps the pointer it is given, hence the copy, which execv later discards with the rest
  // of the process. Coming last, these entries can override the TZ set above or bring back a
  // variable just removed.
  for (const std::string& e : env) putenv(strdup(e.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(binary, argv.data());
  _exit(127);
}

}  // namespace

void ExecBinary(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  ExecAt(BinaryPath(), args, env);
}

RunResult RunAsPlainUser(const std::string& dir, const std::vector<std::string>& args) {
  // The build tree may lie where that user cannot reach it (a private
  // temporary folder): the run takes a copy from a folder anyone can enter.
  TempDir place;
  // mkdtemp makes the folder with access for its owner only, so the other user could not enter it.
  chmod(place.Path().c_str(), 0755);
  const std::string binary = place / "kez32";
  {
    // The inner block closes both streams before the fork. The copy is then fully written, and no
    // open write handle keeps it from being executed.
    std::ifstream from(BinaryPath(), std::ios::binary);
    std::ofstream to(binary, std::ios::binary);
    to << from.rdbuf();
  }
  chmod(binary.c_str(), 0755);
  int pipeFds[2];
  RunResult result;
  // On this failure the result keeps its default exit code of -1.
  if (pipe(pipeFds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    // The group has to change first: once the user is no longer root, setgid would be refused.
    // When the tests do not run as root, nothing is changed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(127);
    ExecAt(binary.c_str(), args, {});
  }
  // While the parent held this end open, the read loop would not see the end of the output.
  close(pipeFds[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A run ended by a signal gives 128 plus its number, so signal 9 becomes 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the final name over the X
// characters, so it needs a writable, null-terminated buffer and not the string's own constant
// text.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kez32-e2e-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Being set is enough: an empty value of the variable keeps the directory too.
  if (!getenv("KEZ_E2E_KEEP")) RemoveTree(path_);
}

// Creates the path one level at a time: "s/sub" makes s and then s/sub. Results of mkdir are
// ignored, so folders that exist already are fine, and doubled slashes are skipped.
void TempDir::MakeDir(const std::string& relative) const {
  std::string full = path_;
  std::stringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    full += "/" + part;
    mkdir(full.c_str(), 0777);
  }
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  size_t slash = relative.rfind('/');
  if (slash != std::string::npos) MakeDir(relative.substr(0, slash));
  std::ofstream f(*this / relative, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + relative);
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream f(*this / relative, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + relative);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// lstat looks at the name itself, so a dangling link counts as existing.
bool TempDir::Exists(const std::string& relative) const {
  struct stat st;
  return lstat((*this / relative).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> out;
  ListInto(path_, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

RunResult TempDir::Run(const std::vector<std::string>& args, const std::string& input,
                       const std::vector<std::string>& env) const {
  return RunWith(args, input, env, "", "");
}

RunResult TempDir::RunRedirected(const std::vector<std::string>& args, const std::string& inputFile,
                                 const std::string& outputFile, const std::string& input) const {
  return RunWith(args, input, {}, inputFile, outputFile);
}

// Shared body of Run and RunRedirected. One poll loop feeds the input and collects both outputs,
// and it ends when the child has closed both.
RunResult TempDir::RunWith(const std::vector<std::string>& args, const std::string& input,
                           const std::vector<std::string>& env, const std::string& inputFile,
                           const std::string& outputFile) const {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must drop the originals, above all the write end of its own input; with that open
    // it would not see the end of standard input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (chdir(path_.c_str()) != 0) _exit(127);
    // Opened after the chdir, so the names are relative to the temporary directory. The file then
    // takes the place of the pipe.
    if (!inputFile.empty()) {
      int fd = open(inputFile.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
      close(fd);
    }
    if (!outputFile.empty()) {
      int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
      close(fd);
    }
    ExecBinary(args, env);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // If the child ends before reading its input, write now returns an error instead of a signal
  // killing the tests. The setting holds for the whole process from here on.
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  // With nothing to send, closing at once gives the child an immediate end of input.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    // An index of -1 marks a stream that is closed and so not in this round's poll set.
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; outIdx = n++; }
    if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; errIdx = n++; }
    if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; inIdx = n++; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Closing after the last byte tells the child that the input is complete. A failed write
      // means that nobody reads it any more, so the rest is dropped.
      if (w < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    // Reads at most one buffer a round. A hang-up also sets revents, and then read returns 0 once
    // the pipe is empty, which marks the stream as closed.
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) into.append(buf, static_cast<size_t>(r));
      else open = false;
    };
    drain(outIdx, outPipe[0], result.out, outOpen);
    drain(errIdx, errPipe[0], result.err, errOpen);
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> TempFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.rfind("__kez_", 0) == 0) names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// For "a\n\nb" the middle search finds a break at its own start, so nothing is added and the
// result is "a" and "b". A last line without a break ends at the end of the text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The search goes on behind the inserted text, so replacing "a" by "aa" turns "aba" into "aabaa"
// and stops. `from` must not be empty: it would match at every position and the loop would not
// end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

void SetMTime(const std::string& path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  utimes(path.c_str(), tv);
}

void WriteAt(const TempDir& dir, const std::string& name, const std::string& bytes, time_t t) {
  dir.Write(name, bytes);
  // Has to follow the write, which sets the modified time to now.
  SetMTime(dir / name, t);
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The shifts and xors below keep a state of zero at zero for ever; adding 1 gives seed 0 a
  // usable start. The same seed always gives the same bytes, and a shorter size gives a prefix of
  // a longer one.
  unsigned long long x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

BackgroundRun::BackgroundRun(const TempDir& dir, const std::vector<std::string>& args) {
  int inPipe[2], outPipe[2];
  if (pipe(inPipe) || pipe(outPipe)) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(outPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    ExecBinary(args, {});
  }
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  signal(SIGPIPE, SIG_IGN);
}

// After Finish pid_ is -1, so only a run not yet collected is killed and reaped.
BackgroundRun::~BackgroundRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

// True means go on: bytes were added or a signal interrupted the wait. False means the time ran
// out, the output ended or reading failed. A waitMs of -1 waits without limit.
bool BackgroundRun::ReadSome(int waitMs) {
  pollfd fd = {out_, POLLIN, 0};
  int ready = poll(&fd, 1, waitMs);
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buf[4096];
  ssize_t r = read(out_, buf, sizeof buf);
  if (r <= 0) return false;
  output_.append(buf, static_cast<size_t>(r));
  return true;
}

// Searches everything read so far, so text that has appeared before matches at once; waiting for a
// second copy of the same prompt needs some other text to tell them apart.
bool BackgroundRun::WaitFor(const std::string& text) {
  // The guard only keeps a broken run from hanging the suite.
  while (output_.find(text) == std::string::npos) {
    if (out_ < 0 || !ReadSome(60000)) return false;
  }
  return true;
}

void BackgroundRun::Signal(int signalNumber) {
  if (pid_ > 0) kill(pid_, signalNumber);
}

void BackgroundRun::Send(const std::string& input) {
  if (in_ >= 0 && !input.empty() && write(in_, input.data(), input.size()) < 0) {
    // The run may have ended already; its status tells.
  }
}

// Reads to the end of the output before waitpid, since a child blocked on a full pipe would not
// exit. Call it once, as it gives up the process id. The result's `out` also holds what WaitFor
// had read before.
RunResult BackgroundRun::Finish(const std::string& input) {
  if (in_ >= 0) {
    Send(input);
    close(in_);
    in_ = -1;
  }
  while (ReadSome(-1)) {
  }
  RunResult result;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = output_;
  return result;
}

}  // namespace e2e
