// End-to-end runs at the limits of names and around the archive's own
// files: names of about 1023 characters on either side, scans that meet
// what the masks do not select, and archives reached through links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::Lines;
using e2e::RunResult;
using e2e::TempDir;

// A relative folder path of exactly `length` characters, in components of
// at most 200 (the host allows 255 a component).
std::string FolderOfLength(size_t length, char fill) {
  std::string path;
  while (path.size() < length) {
    if (!path.empty()) path += '/';
    size_t take = std::min<size_t>(200, length - path.size());
    if (length - path.size() - take == 1) take--;  // never leave a lone '/' at the end
    path += std::string(take, fill);
  }
  return path;
}

std::string Backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Names that differ only past the limit stay apart: each gets "Path too
// long", nothing is written for it and the run fails; a name that fits
// exactly is written, and no question is asked about a file that is not
// there.
TEST(LongNamesE2E, ExtractionNeverCutsAnOutputPath) {
  TempDir dir;
  std::string folder = FolderOfLength(1000, 'a');
  dir.Write("src/" + folder + "/n1", "one");
  dir.Write("src/" + folder + "/n2", "two");
  dir.Write("src/short.txt", "short");
  ASSERT_EQ(dir.Run({"a", "-ep1", "-r", "arc.kez", "src/*"}).exitCode, 0);
  // Stored as folder\n1: 1003 characters. Under a destination of 20
  // characters the output is 1023, under 21 it is 1024.
  struct Case {
    std::string dest;
    bool fits;
  } cases[] = {{std::string(19, 'd') + "/", true}, {std::string(20, 'e') + "/", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    RunResult r = dir.Run({"x", "arc.kez", c.dest}, "");
    if (c.fits) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(dir.Read(c.dest + folder + "/n1"), "one");
      EXPECT_EQ(dir.Read(c.dest + folder + "/n2"), "two");
      continue;
    }
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    for (const char* n : {"n1", "n2"})
      EXPECT_TRUE(Has(r.err, "\n" + c.dest + Backslashed(folder) + "\\" + n + "\nERROR: Path too long\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "already exists")) << r.err;
    EXPECT_TRUE(Has(r.out, "Total errors: 2")) << r.out;
    EXPECT_EQ(dir.Read(c.dest + "short.txt"), "short");
    // The cut name, the first 1023 characters, is no file either.
    EXPECT_FALSE(dir.Exists(c.dest + folder + "/n"));
    EXPECT_FALSE(dir.Exists(c.dest + folder + "/n1"));
    // Testing writes nothing, so the destination's length does not matter.
    EXPECT_EQ(dir.Run({"t", "arc.kez", c.dest}).exitCode, 0);
  }
}

// A stored folder equal to the -ap prefix is the destination itself.
TEST(LongNamesE2E, PrefixEqualToAFolderIsTheDestination) {
  TempDir dir;
  dir.Write("s/f.txt", "f");
  dir.Write("s/sub/g.txt", "g");
  dir.Write("s2.txt", "not below s");
  ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "s", "s2.txt"}).exitCode, 0);
  RunResult r = dir.Run({"x", "-aps", "arc.kez", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "Cannot create")) << r.err;
  EXPECT_EQ(dir.Read("out/f.txt"), "f");
  EXPECT_EQ(dir.Read("out/sub/g.txt"), "g");
  EXPECT_EQ(dir.Read("out/s2.txt"), "not below s");
}

}  // namespace
