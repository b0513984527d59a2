// Scratch places for fuzz targets that must hand the program a real file.
// Each lives for one input and takes everything it made with it, so runs
// with many processes (-fork, -jobs) leave nothing in the temporary folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline std::string TempPattern(const char* stem) {
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/" + stem + "_XXXXXX";
}

// A unique file holding the given bytes, removed with the object.
class ScratchFile {
 public:
  ScratchFile(const char* stem, const uint8_t* data, size_t size) : path_(TempPattern(stem)) {
    int fd = mkstemp(&path_[0]);
    if (fd < 0) {
      path_.clear();
      return;
    }
    for (size_t done = 0; done < size;) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  }
  ~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool Made() const { return !path_.empty(); }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A unique folder made the current directory; the old one is restored and
// the folder removed with all it holds when the object dies.
class ScratchDir {
 public:
  explicit ScratchDir(const char* stem) : path_(TempPattern(stem)) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    if (error || mkdtemp(&path_[0]) == nullptr) {
      path_.clear();
    } else if (chdir(path_.c_str()) != 0) {
      rmdir(path_.c_str());
      path_.clear();
    }
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    std::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool Made() const { return !path_.empty(); }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

}  // namespace fuzz
