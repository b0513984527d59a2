// Volume sets: every volume at most its size, whole sets read back, and a
// volume from another set is never joined in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::RunResult;
using e2e::TempDir;

// Keeps the order in which dir.List() returns the names. Callers take element 0 as the first
// volume and pass it to the archiver, so they depend on that order.
std::vector<std::string> Volumes(const TempDir& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const std::string& n : dir.List())
    if (n.compare(0, prefix.size(), prefix) == 0 && n.find(".part") != std::string::npos) names.push_back(n);
  return names;
}

TEST(VolumeSetE2E, SizesAndRoundTripsAcrossSettings) {
  struct Case {
    // The -v switch must stand second in each case, because the size limit is parsed from
    // switches[1] and the failure messages print it.
    std::vector<std::string> switches;
  } cases[] = {
      {{"-m0", "-v1000b"}}, {{"-m3", "-v1500b", "-s"}}, {{"-m3", "-v4k", "-psecret"}},
      {{"-m0", "-v3000b", "-hpsecret"}}, {{"-m5", "-v2500b", "-s", "-hpsecret"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The largest limit below is 4096 bytes, so 20000 random bytes, which hardly compress, force
    // several volumes in each case. The same arguments must give the same bytes again, since the
    // check after extraction calls RandomBytes anew.
    dir.Write("r.bin", RandomBytes(20000, 3));
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "volume line " + std::to_string(i) + "\n";
    dir.Write("t.txt", text);
    std::vector<std::string> args = {"a", "-idp"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"v.kez", "r.bin", "t.txt"});
    RunResult made = dir.Run(args);
    ASSERT_EQ(made.exitCode, 0) << c.switches[1] << made.out << made.err;
    std::vector<std::string> volumes = Volumes(dir, "v.");
    ASSERT_GE(volumes.size(), 2u) << c.switches[1];
    // Dropping "-v" leaves the number and its unit, and stoll stops at the unit letter: "-v1500b"
    // gives 1500, "-v4k" gives 4 * 1024 = 4096. A suffix other than k counts as plain bytes.
    int64_t limit = std::stoll(c.switches[1].substr(2)) * (c.switches[1].back() == 'k' ? 1024 : 1);
    for (const std::string& v : volumes) EXPECT_LE(static_cast<int64_t>(dir.Read(v).size()), limit) << v;
    dir.MakeDir("out");
    std::vector<std::string> x = {"x", "-idp", "-y"};
    // Extraction gets only the password switches, -p or -hp; the method, volume size and solid
    // switches apply to creation alone.
    for (const std::string& s : c.switches)
      if (s.compare(0, 2, "-p") == 0 || s.compare(0, 3, "-hp") == 0) x.push_back(s);
    x.insert(x.end(), {volumes[0], "out/"});
    RunResult extracted = dir.Run(x);
    EXPECT_EQ(extracted.exitCode, 0) << c.switches[1] << extracted.out << extracted.err;
    EXPECT_TRUE(dir.Read("out/r.bin") == RandomBytes(20000, 3)) << c.switches[1];
    EXPECT_TRUE(dir.Read("out/t.txt") == text) << c.switches[1];
  }
}

TEST(VolumeSetE2E, AVolumeOfAnotherSetIsNotJoinedIn) {
  TempDir dir;
  dir.Write("one.bin", RandomBytes(9000, 1));
  dir.Write("two.bin", RandomBytes(9000, 2));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v4k", "-idp", "v.kez", "one.bin"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"a", "-m0", "-v4k", "-idp", "w.kez", "two.bin"}).exitCode, 0);
  // Both sets come from 9000-byte files packed with the same switches, so the swapped-in volume is
  // well formed and fits by name; only its content belongs elsewhere.
  dir.Write("v.part2.kez", dir.Read("w.part2.kez"));
  dir.MakeDir("out");
  RunResult x = dir.Run({"x", "-idp", "-y", "v.part1.kez", "out/"});
  EXPECT_NE(x.exitCode, 0);
  EXPECT_NE(x.err.find("does not continue"), std::string::npos) << x.out << x.err;
  // The first volume does hold the start of one.bin, yet no partial file may stay behind after the
  // failed join.
  EXPECT_FALSE(dir.Exists("out/one.bin"));
}

// A later volume under a name that differs from the first volume's only in
// case (S.KEZ beside S.kez, a copy of S.k00) is another file here: the run
// starts over at the first volume, and a mask that also names the first
// volume extracts the set once, from there.
TEST(VolumeSetE2E, AFirstVolumeDifferingOnlyInCaseIsAnotherFile) {
  const std::vector<std::string> archiveArgs[] = {{"S.KEZ"}, {"S.*"}};
  for (const std::vector<std::string>& archive : archiveArgs) {
    SCOPED_TRACE(archive[0]);
    TempDir dir;
    std::string data = RandomBytes(8000, 3);
    dir.Write("r.bin", data);
    ASSERT_EQ(dir.Run({"a", "-m0", "-v3k", "-vn", "-idq", "S.kez", "r.bin"}).exitCode, 0);
    // With 8000 stored bytes and 3 * 1024 = 3072 per volume, two volumes hold at most 6144, so a
    // third, S.k01, must exist after S.kez and S.k00.
    ASSERT_TRUE(dir.Exists("S.k01"));
    // This needs a file system that tells case apart; elsewhere the write would replace S.kez, the
    // first volume.
    dir.Write("S.KEZ", dir.Read("S.k00"));
    dir.MakeDir("out");
    std::vector<std::string> args = {"x", "-idq", "-y"};
    args.insert(args.end(), archive.begin(), archive.end());
    args.push_back("out/");
    RunResult x = dir.Run(args);
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_EQ(x.err.find("previous volume"), std::string::npos) << x.err;
    EXPECT_TRUE(dir.Read("out/r.bin") == data);
  }
}

TEST(VolumeSetE2E, AMissingVolumeIsReported) {
  TempDir dir;
  dir.Write("one.bin", RandomBytes(9000, 1));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v4k", "-idp", "v.kez", "one.bin"}).exitCode, 0);
  dir.Write("v.part2.kez", "");
  ASSERT_EQ(std::remove((dir / "v.part2.kez").c_str()), 0);
  // The 9000 stored bytes of one.bin do not fit in one 4096-byte volume, so testing from the first
  // volume has to ask for the second.
  RunResult x = dir.Run({"t", "-idp", "v.part1.kez"});
  EXPECT_NE(x.exitCode, 0);
  EXPECT_NE(x.err.find("Cannot find volume v.part2.kez"), std::string::npos) << x.out << x.err;
}

// small.txt lies whole in the first volume; one.bin is split over three.
class EditedVolumeSet : public ::testing::Test {
 protected:
  // Two volumes hold at most 8192 bytes, less than the 9012 stored here, hence three. The tests
  // index volumes_ up to 2; a failed ASSERT in SetUp makes gtest skip the test body, so they never
  // run on a shorter list.
  void SetUp() override {
    dir_.Write("small.txt", "a few words\n");
    dir_.Write("one.bin", RandomBytes(9000, 1));
    RunResult made = dir_.Run({"a", "-m0", "-v4k", "-idp", "v.kez", "small.txt", "one.bin"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    volumes_ = Volumes(dir_, "v.");
    ASSERT_EQ(volumes_.size(), 3u);
  }
  // Snapshot of the volumes' bytes in volumes_ order. Comparing two snapshots shows whether a
  // refused command altered any volume, not just the one it was given.
  std::vector<std::string> Contents() const {
    std::vector<std::string> bytes;
    for (const std::string& v : volumes_) bytes.push_back(dir_.Read(v));
    return bytes;
  }
  // Extracts the whole set into a fresh folder and checks one.bin.
  void ExpectSetExtracts(const std::string& folder) const {
    // Use a new folder name for each call within a test, so that a one.bin from an earlier
    // extraction cannot satisfy the comparison.
    dir_.MakeDir(folder);
    RunResult x = dir_.Run({"x", "-idp", "-y", volumes_[0], folder + "/"});
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_TRUE(dir_.Read(folder + "/one.bin") == RandomBytes(9000, 1));
  }

  TempDir dir_;
  std::vector<std::string> volumes_;
};

TEST_F(EditedVolumeSet, RenameRefusesSplitEntriesAndKeepsTheSetWhole) {
  std::vector<std::string> before = Contents();
  // A part of one.bin lies in each of the three volumes, so the rename must be refused whichever
  // one is named.
  for (const std::string& volume : {volumes_[0], volumes_[1], volumes_[2]}) {
    SCOPED_TRACE(volume);
    RunResult rn = dir_.Run({"rn", volume, "one.bin", "two.bin"});
    EXPECT_NE(rn.exitCode, 0) << rn.out << rn.err;
    EXPECT_NE(rn.err.find("Cannot rename one.bin"), std::string::npos) << rn.out << rn.err;
    EXPECT_TRUE(Contents() == before);
    // Five names: small.txt, one.bin and the three volumes.
    EXPECT_EQ(dir_.List().size(), 5u);  // no temporary copy left behind
  }
  ExpectSetExtracts("out");

  // An entry that lies whole in one volume is renamed there.
  RunResult rn = dir_.Run({"rn", volumes_[0], "small.txt", "tiny.txt"});
  EXPECT_EQ(rn.exitCode, 0) << rn.out << rn.err;
  // The rename rewrote an entry in the volume where one.bin starts, so the split file is joined
  // again to show its continuation still matches.
  ExpectSetExtracts("again");
  EXPECT_EQ(dir_.Read("again/tiny.txt"), "a few words\n");
}

TEST_F(EditedVolumeSet, FileCommentsOnlyOnTheFirstVolume) {
  std::vector<std::string> before = Contents();
  RunResult later = dir_.Run({"cf", volumes_[1]}, "a comment");
  EXPECT_NE(later.err.find("Cannot modify volume"), std::string::npos) << later.out << later.err;
  EXPECT_TRUE(Contents() == before);

  // The command names small.txt because that entry lies whole in the first volume.
  RunResult first = dir_.Run({"cf", volumes_[0], "small.txt"}, "a comment");
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Adding comment to small.txt"), std::string::npos) << first.out;
  ExpectSetExtracts("out");
}

}  // namespace
