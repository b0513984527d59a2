/*
 * Implements the scratch directory, stream capture and fed input that file and console tests rely
 * on. ScratchDir changes the working directory of the whole process, and Capture and FeedStdin
 * replace its standard streams, so these helpers act on global state. Relative names given to the
 * file functions therefore land in the scratch directory while one is alive.
 */
#include "io_helpers.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace iotest {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);
  return remove(path);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kezio.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) abort();
  path_ = buffer.data();
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) != nullptr) previous_ = cwd;
  if (chdir(path_.c_str()) != 0) abort();
}

ScratchDir::~ScratchDir() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
  }
  // Make unreadable test directories removable first.
  nftw(path_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
    (void)st;
    return 0;
  }, 16, FTW_PHYS);
  // FTW_DEPTH visits contents before their directory, because remove only takes empty directories.
  // FTW_PHYS keeps the walk from following links out of the tree.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& name) { return Slurp(name); }

bool Exists(const std::string& name) {
  struct stat st;
  // lstat does not follow links, so a dangling link still exists.
  return lstat(name.c_str(), &st) == 0;
}

void MakeDir(const std::string& name) { mkdir(name.c_str(), 0777); }

Capture::Capture() {
  // Text buffered earlier must reach the old streams before the descriptors are switched.
  fflush(stdout);
  fflush(stderr);
  char outName[] = "/tmp/kezout.XXXXXX";
  char errName[] = "/tmp/kezerr.XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  outPath_ = outName;
  errPath_ = errName;
  savedOut_ = dup(1);
  savedErr_ = dup(2);
  dup2(outFd, 1);
  dup2(errFd, 2);
  close(outFd);
  close(errFd);
  active_ = true;
}

Capture::~Capture() { Stop(); }

// Flushes into the files before restoring the streams, then reads them, so Out and Err stay empty
// until this has run. A second call, such as the destructor's, does nothing.
void Capture::Stop() {
  if (!active_) return;
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut_, 1);
  dup2(savedErr_, 2);
  close(savedOut_);
  close(savedErr_);
  out_ = Slurp(outPath_);
  err_ = Slurp(errPath_);
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
  active_ = false;
}

void FeedStdin(const std::string& text) {
  char name[] = "/tmp/kezin.XXXXXX";
  int fd = mkstemp(name);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
  close(fd);
  if (freopen(name, "rb", stdin) == nullptr) abort();
  unlink(name);
}

}  // namespace iotest
