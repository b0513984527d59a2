// Archives made at every dictionary size and with the -mc settings read back
// byte for byte, also when a solid archive with a small dictionary grows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::RunResult;
using e2e::TempDir;

// Each random byte picks one of eight words by its remainder mod 8, so byte 10 gives "the ". Every
// word adds at least three bytes, so the loop ends before i % size can wrap, and a size of zero
// never enters it. The last word may be cut by the resize.
std::string Text(size_t size, unsigned seed) {
  static const char* words[] = {"volume ", "of ", "the ", "header ", "window ", "and ", "solid ", "data.\n"};
  std::string random = RandomBytes(size, seed), out;
  for (size_t i = 0; out.size() < size; ++i) out += words[static_cast<uint8_t>(random[i % size]) % 8];
  out.resize(size);
  return out;
}

// Writes a sine wave as 16-bit samples, low byte first. Since i counts bytes, one period is about
// 314 bytes, or 157 samples. An odd size leaves the last byte zero.
std::string Sound(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i + 1 < size; i += 2) {
    int16_t v = static_cast<int16_t>(9000 * std::sin(static_cast<double>(i) / 50.0));
    out[i] = static_cast<char>(v);
    out[i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

// Name and content pairs in a fixed order, which is also the order in which the names go on the
// command line.
struct FileSet {
  std::vector<std::pair<std::string, std::string>> files;
  void WriteTo(const TempDir& dir) const {
    for (const auto& f : files) dir.Write(f.first, f.second);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    return names;
  }
};

// In again.txt the closing text starts at offset 150000, while its byte 1000 already stood at
// offset 0, so within that file the repeat lies 151000 bytes back.
FileSet MixedFiles() {
  std::string text = Text(200000, 1);
  return {{{"text.txt", text},
           {"random.bin", RandomBytes(90000, 2)},
           {"sound.raw", Sound(120000)},
           {"empty", ""},
           {"three", "abc"},
           // Repeats the text from further back than the small windows reach.
           {"again.txt", text.substr(1000, 80000) + RandomBytes(70000, 3) + text.substr(0, 50000)}}};
}

// A failed ASSERT here returns from this helper only, so callers must check HasFatalFailure()
// themselves.
void ExpectArchiveHolds(const TempDir& dir, const std::string& archive, const FileSet& set, const std::string& label) {
  RunResult tested = dir.Run({"t", "-idp", archive});
  ASSERT_EQ(tested.exitCode, 0) << label << "\n" << tested.out << tested.err;
  // A folder for each archive keeps files extracted from an earlier one from satisfying the
  // comparison.
  std::string out = "out_" + archive + "/";
  RunResult x = dir.Run({"x", "-idp", "-y", archive, out});
  ASSERT_EQ(x.exitCode, 0) << label << "\n" << x.out << x.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents in full.
  for (const auto& f : set.files) EXPECT_TRUE(dir.Read(out + f.first) == f.second) << label << " " << f.first;
}

TEST(CompressionE2E, EveryDictionarySizeSolidOrNot) {
  TempDir dir;
  FileSet set = MixedFiles();
  set.WriteTo(dir);
  // Seven sizes, each solid and not, with three methods: 42 archives.
  for (int md = 64; md <= 4096; md *= 2) {
    for (bool solid : {false, true}) {
      for (const char* method : {"-m1", "-m3", "-m5"}) {
        // method + 1 skips the dash, giving names such as d64sm3.kez.
        std::string archive = std::string("d") + std::to_string(md) + (solid ? "s" : "n") + (method + 1) + ".kez";
        std::vector<std::string> args = {"a", "-idp", method, "-md" + std::to_string(md)};
        if (solid) args.push_back("-s");
        args.push_back(archive);
        for (const std::string& name : set.Names()) args.push_back(name);
        RunResult made = dir.Run(args);
        ASSERT_EQ(made.exitCode, 0) << archive << "\n" << made.out << made.err;
        ExpectArchiveHolds(dir, archive, set, archive);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(CompressionE2E, CompressionSettingsSwitch) {
  TempDir dir;
  FileSet set = MixedFiles();
  set.WriteTo(dir);
  const char* switches[] = {"-mcT+", "-mc8:64T+", "-mcA+", "-mc2A+", "-mcC+", "-mc4D+", "-mcE+", "-mcI+", "-mc-", "-mcL+"};
  int n = 0;
  for (const char* mc : switches) {
    // Numbered names keep the switch text, which can hold a colon, out of the file name; the label
    // carries the switch instead.
    std::string archive = "mc" + std::to_string(n++) + ".kez";
    std::vector<std::string> args = {"a", "-idp", "-m4", mc, archive};
    for (const std::string& name : set.Names()) args.push_back(name);
    RunResult made = dir.Run(args);
    ASSERT_EQ(made.exitCode, 0) << mc << "\n" << made.out << made.err;
    ExpectArchiveHolds(dir, archive, set, mc);
    if (HasFatalFailure()) return;
  }
}

TEST(CompressionE2E, SolidArchiveWithSmallDictionaryGrows) {
  TempDir dir;
  FileSet first = MixedFiles();
  first.WriteTo(dir);
  for (const char* method : {"-m2", "-m5"}) {
    std::string archive = std::string("grow") + (method + 1) + ".kez";
    std::vector<std::string> args = {"a", "-idp", "-s", "-md64", method, archive};
    for (const std::string& name : first.Names()) args.push_back(name);
    ASSERT_EQ(dir.Run(args).exitCode, 0);
    // The new files continue the solid stream from the kept files' state.
    FileSet more = {{{"more.txt", Text(90000, 9) + first.files[0].second.substr(150000)}, {"tiny", "z"}}};
    // more.txt ends with the last 50000 bytes of text.txt, data that the archive already holds.
    more.WriteTo(dir);
    RunResult added = dir.Run({"a", "-idp", "-s", "-md64", method, archive, "more.txt", "tiny"});
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    // The earlier files are expected too, so growing the archive must not damage them.
    FileSet all = first;
    for (const auto& f : more.files) all.files.push_back(f);
    ExpectArchiveHolds(dir, archive, all, archive);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
