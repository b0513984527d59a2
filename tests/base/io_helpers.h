// Test helpers for the file and console code: a scratch directory that is
// also the working directory, captured standard streams and fed input.
#pragma once

#include <string>
#include <vector>

namespace iotest {

// Makes a fresh directory, enters it, and on destruction goes back and
// removes it with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

void WriteFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& name);
bool Exists(const std::string& name);
void MakeDir(const std::string& name);

// Redirects standard output and standard error into files until Stop.
class Capture {
 public:
  Capture();
  ~Capture();
  void Stop();
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  int savedOut_ = -1;
  int savedErr_ = -1;
  std::string outPath_, errPath_, out_, err_;
  bool active_ = false;
};

// Standard input reads the text and then ends.
void FeedStdin(const std::string& text);

}  // namespace iotest
