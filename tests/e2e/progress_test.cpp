// The percentage a and u show while packing is that of the whole update.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

// Every percentage printed ("\b\b\b\b" and three columns), in order.
std::vector<int> Percentages(const std::string& out) {
  std::vector<int> found;
  const std::string mark = "\b\b\b\b";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    std::string field = out.substr(at + mark.size(), 4);
    if (field.size() == 4 && field[3] == '%') found.push_back(std::atoi(field.c_str()));
  }
  return found;
}

// Dates the file past the archived copy, so that u takes it as changed.
bool MakeNewer(const e2e::TempDir& dir, const std::string& name) {
  struct timespec later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
  return utimensat(AT_FDCWD, (dir / name).c_str(), later, 0) == 0;
}

TEST(ProgressE2E, PackPercentageRunsOnceOverTheWholeUpdate) {
  struct Case {
    const char* what;
    std::string (*content)(unsigned seed);
  } cases[] = {
      // Random data is packed, found grown and stored: read twice.
      {"stored", [](unsigned seed) { return e2e::RandomBytes(3000, seed); }},
      {"packed", [](unsigned seed) { return std::string(3000, static_cast<char>('a' + seed)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    for (unsigned i = 0; i < 3; i++) dir.Write("f" + std::to_string(i), c.content(i));
    e2e::RunResult add = dir.Run({"a", "x.kez", "f0", "f1", "f2"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_EQ(Percentages(add.out), (std::vector<int>{33, 66, 100})) << add.out;

    // Two of the three changed: half the update each.
    for (unsigned i : {0u, 2u}) {
      const std::string name = "f" + std::to_string(i);
      dir.Write(name, c.content(7 + i));
      ASSERT_TRUE(MakeNewer(dir, name));
    }
    e2e::RunResult update = dir.Run({"u", "x.kez", "f0", "f1", "f2"});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(Percentages(update.out), (std::vector<int>{50, 100})) << update.out;
  }
}

// Kept files of a solid archive repacked after the changed one are part of
// the update: the percentage goes on over them, up to 100 % once. d has no
// total and shows only the count.
TEST(ProgressE2E, SolidRepackCarriesThePercentageToTheEnd) {
  struct Case {
    std::vector<std::string> make, change;
    bool percent;
  } cases[] = {
      {{"a", "-s"}, {"u", "-s"}, true},
      {{"a", "-s"}, {"a", "-s"}, true},
      {{"a", "-s", "-psecret"}, {"u", "-s", "-psecret"}, true},
      {{"a", "-s"}, {"d"}, false},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.make) what += a + " ";
    for (const std::string& a : c.change) what += " " + a;
    SCOPED_TRACE(what);
    e2e::TempDir dir;
    dir.Write("f0", std::string(3000, 'y'));
    dir.Write("f1", std::string(3000, 'a'));
    dir.Write("f2", e2e::RandomBytes(3000, 2));
    std::vector<std::string> make = c.make, stored = c.make, change = c.change;
    for (const char* name : {"x.kez", "f0", "f1"}) make.push_back(name);
    ASSERT_EQ(dir.Run(make).exitCode, 0);
    // f2 is stored: the repack copies it whole.
    for (const char* name : {"-m0", "x.kez", "f2"}) stored.push_back(name);
    ASSERT_EQ(dir.Run(stored).exitCode, 0);
    dir.Write("f0", std::string(3000, 'z'));
    ASSERT_TRUE(MakeNewer(dir, "f0"));
    change.push_back("x.kez");
    change.push_back("f0");
    e2e::RunResult r = dir.Run(change);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Repacking archived files: "), std::string::npos) << r.out;
    std::vector<int> shown = Percentages(r.out);
    if (!c.percent) {
      EXPECT_TRUE(shown.empty()) << r.out;
      continue;
    }
    ASSERT_FALSE(shown.empty()) << r.out;
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end(), [](int a, int b) { return a >= b; }), shown.end())
        << r.out;
    EXPECT_EQ(shown.back(), 100) << r.out;
    EXPECT_EQ(dir.Run({"t", "-psecret", "x.kez"}).exitCode, 0);
  }
}

// A file that grew is read again to be stored; with reads in several parts the
// second reading must not take the percentage back over the file's share.
TEST(ProgressE2E, StoringAGrownFileAgainNeverMovesThePercentageBack) {
  e2e::TempDir dir;
  for (unsigned i = 0; i < 2; i++) dir.Write("f" + std::to_string(i), e2e::RandomBytes(70000, i));
  e2e::RunResult add = dir.Run({"a", "x.kez", "f0", "f1"});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  std::vector<int> shown = Percentages(add.out);
  ASSERT_FALSE(shown.empty()) << add.out;
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << add.out;
  EXPECT_EQ(shown.back(), 100) << add.out;
}

}  // namespace
