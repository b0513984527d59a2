// Where an archive and each volume end: crafted archives hide entries behind
// an end block or authenticity information, and every command must see the
// same set of entries (listings, test, extraction, printing, every rewrite).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/driver.h"
#include "extract/archive_fixture.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;
using fixture::ArchiveBuilder;
using fixture::Entry;

using Names = std::vector<std::string>;

// A block of the given kind and flags with its fixed fields zero.
std::string ZeroBlock(uint8_t type, uint16_t flags, size_t fixedBytes) {
  std::string body(1, char(type));
  fixture::Put16(body, flags);
  fixture::Put16(body, 0);
  body.append(fixedBytes, '\0');
  return fixture::SealHeader(body);
}

// The three forms of authenticity information a reader stops behind.
std::string AuthDataHeader() {
  std::string bytes = ArchiveBuilder().DataHeader("AV", std::string(20, 'a')).Bytes();
  return bytes.substr(20);  // without marker and main header
}
std::string SignBlock() { return ZeroBlock(0x79, 0x4000, 8); }
std::string OldAuthBlock() { return ZeroBlock(0x76, 0x4000, 7); }

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Names the bare listing shows (with -v over the volumes that follow).
Names Listed(const TempDir& dir, const std::string& archive, bool volumes = false) {
  std::vector<std::string> args = {"lb"};
  if (volumes) args.push_back("-v");
  args.push_back(archive);
  return Sorted(e2e::Lines(dir.Run(args).out));
}

// Names of the files extraction writes into a fresh folder.
Names Extracted(const TempDir& dir, const std::string& archive, const std::string& folder) {
  dir.Run({"x", "-y", archive, folder + "/"});
  Names names;
  for (const std::string& name : dir.List())
    if (name.rfind(folder + "/", 0) == 0 && name.back() != '/') names.push_back(name.substr(folder.size() + 1));
  return Sorted(names);
}

// Every reading command sees exactly `expected` and nothing of `hidden`.
void ExpectSameEntriesEverywhere(const TempDir& dir, const std::string& archive, const Names& expected,
                                 const std::string& hidden, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(Listed(dir, archive), Sorted(expected));
  for (const char* command : {"l", "v", "t", "p"}) {
    RunResult r = dir.Run({command, archive});
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << command << ":\n" << r.out;
    if (std::string(command) == "p") continue;
    for (const std::string& name : expected)
      EXPECT_NE(r.out.find(name), std::string::npos) << command << ":\n" << r.out;
  }
  static int round = 0;
  EXPECT_EQ(Extracted(dir, archive, "out" + std::to_string(++round)), Sorted(expected));
}

// An archive whose file after authenticity information is read by nobody.
std::string HiddenBehind(const std::string& authenticity) {
  return ArchiveBuilder()
      .File("visible.txt", "seen by every command")
      .Raw(authenticity)
      .File("hidden.txt", "hidden contents")
      .End()
      .Bytes();
}

struct Rewrite {
  std::vector<std::string> args;  // "@" stands for the archive
  std::string input;
  Names after;
  std::string result = "arc.kez";  // the archive the command writes
};

TEST(ArchiveEndE2E, NoCommandOrRewriteShowsAFileBehindAuthenticity) {
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"AV data header", AuthDataHeader()}, {"sign block", SignBlock()}, {"old record", OldAuthBlock()}};
  const std::vector<Rewrite> rewrites = {
      {{"k", "@"}, "", {"visible.txt"}},
      {{"c", "-zcomment.txt", "@"}, "", {"visible.txt"}},
      {{"rr", "@"}, "", {"visible.txt"}},
      {{"cf", "@"}, "a file comment", {"visible.txt"}},
      {{"rn", "@", "visible.txt", "renamed.txt"}, "", {"renamed.txt"}},
      {{"a", "@", "new.txt"}, "", {"new.txt", "visible.txt"}},
      {{"u", "@", "new.txt"}, "", {"new.txt", "visible.txt"}},
      {{"f", "@", "visible.txt"}, "", {"visible.txt"}},
      {{"m", "@", "new.txt"}, "", {"new.txt", "visible.txt"}},
      {{"s", "-sfxmod.sfx", "@"}, "", {"visible.txt"}, "arc.exe"},
  };
  for (const auto& form : forms) {
    TempDir dir;
    dir.Write("comment.txt", "archive comment");
    dir.Write("mod.sfx", "a self-extracting module");
    dir.Write("arc.kez", HiddenBehind(form.second));
    ExpectSameEntriesEverywhere(dir, "arc.kez", {"visible.txt"}, "hidden", form.first);
    for (const Rewrite& rewrite : rewrites) {
      dir.Write("arc.kez", HiddenBehind(form.second));
      dir.Write("new.txt", "a new file");
      dir.Write("visible.txt", "newer on disk");
      std::vector<std::string> args = rewrite.args;
      std::replace(args.begin(), args.end(), std::string("@"), std::string("arc.kez"));
      RunResult r = dir.Run(args, rewrite.input);
      EXPECT_EQ(r.exitCode, 0) << form.first << " " << rewrite.args[0] << "\n" << r.out << r.err;
      ExpectSameEntriesEverywhere(dir, rewrite.result, rewrite.after, "hidden",
                                  std::string(form.first) + ", after " + rewrite.args[0]);
    }
    // Deleting the one visible file leaves nothing to keep, not the hidden one.
    dir.Write("arc.kez", HiddenBehind(form.second));
    dir.Run({"d", "arc.kez", "visible.txt"});
    EXPECT_FALSE(dir.Exists("arc.kez")) << form.first << ": " << Listed(dir, "arc.kez").size();
  }
}

TEST(ArchiveEndE2E, SearchesBesideTheWalkDoNotMoveWhereTheArchiveEnds) {
  // A file comment first makes the commands that show the archive comment
  // search the whole archive for it, past the authenticity information,
  // before they walk the entries; the walk must still take both files.
  const uint16_t attachedComment = 0xC010;
  TempDir dir;
  dir.Write("arc.kez", ArchiveBuilder()
                           .DataHeader("CMT", "x", attachedComment)
                           .File("visible.txt", "seen by every command")
                           .File("second.txt", "seen too")
                           .Raw(AuthDataHeader())
                           .File("hidden.txt", "hidden contents")
                           .End()
                           .Bytes());
  ExpectSameEntriesEverywhere(dir, "arc.kez", {"second.txt", "visible.txt"}, "hidden", "before a rewrite");
  RunResult r = dir.Run({"d", "arc.kez", "second.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ExpectSameEntriesEverywhere(dir, "arc.kez", {"visible.txt"}, "hidden", "after d");
}

// A file split over two volumes whose continuation stands behind the second
// volume's end (an end block first, or authenticity information first).
struct CraftedSet {
  std::string first;
  std::string second;
};

CraftedSet SplitBehind(const std::string& blocksBefore) {
  fixture::VolumeSet genuine = fixture::TwoVolumes();
  CraftedSet set;
  set.first = genuine.first;
  // The genuine second volume, with the crafted blocks before its first header.
  set.second = genuine.second.substr(0, 20) + blocksBefore + genuine.second.substr(20);
  return set;
}

TEST(ArchiveEndE2E, VolumeSwitchStopsWhereTheNextVolumeEnds) {
  std::string endBlock = ArchiveBuilder().End().Bytes().substr(20);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"end block first", endBlock}, {"AV data header first", AuthDataHeader()}, {"volume missing", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TempDir dir;
    CraftedSet set = SplitBehind(c.second);
    dir.Write("a.part1.kez", set.first);
    if (!c.second.empty()) dir.Write("a.part2.kez", set.second);
    EXPECT_EQ(Listed(dir, "a.part1.kez", true), Names{"big.bin"});
    RunResult list = dir.Run({"l", "-v", "a.part1.kez"});
    EXPECT_EQ(list.out.find("tail.txt"), std::string::npos) << list.out;

    RunResult test = dir.Run({"t", "a.part1.kez"});
    EXPECT_EQ(test.exitCode, 3) << test.out << test.err;
    EXPECT_NE(test.err.find("big.bin              - CRC failed"), std::string::npos) << test.err;
    EXPECT_EQ(test.out.find("tail.txt"), std::string::npos) << test.out;
    EXPECT_EQ(test.out.find("All OK"), std::string::npos) << test.out;

    RunResult x = dir.Run({"x", "a.part1.kez", "out/"});
    EXPECT_EQ(x.exitCode, 3) << x.out << x.err;
    EXPECT_FALSE(dir.Exists("out/big.bin"));
    EXPECT_FALSE(dir.Exists("out/tail.txt"));
    // Kept on request, the broken file is what was read of it.
    dir.Run({"x", "-kb", "a.part1.kez", "kept/"});
    EXPECT_EQ(dir.Read("kept/big.bin").size(), 3000u);
    EXPECT_FALSE(dir.Exists("kept/tail.txt"));
    // Over a file the user has, a copy that lacks data never replaces it.
    dir.Write("mine/big.bin", "the user's own copy");
    RunResult over = dir.Run({"x", "-kb", "-o+", "a.part1.kez", "mine/"});
    EXPECT_EQ(over.exitCode, 3) << over.out << over.err;
    EXPECT_TRUE(dir.Read("mine/big.bin") == "the user's own copy") << "the user's file was replaced";
    EXPECT_TRUE(e2e::TempFilesIn(dir / "mine").empty());
  }
}

// x of the set a.part1.kez with the names typed, into `out`.
RunResult ExtractFromSet(const TempDir& dir, const std::vector<std::string>& names, const std::string& out) {
  std::vector<std::string> args = {"x", "-y", "a.part1.kez"};
  args.insert(args.end(), names.begin(), names.end());
  args.push_back(out);
  return dir.Run(args);
}

// A second volume that does not continue the split file (a volume of
// another set, one whose main header does not say it is a volume, the first
// volume again) ends the set where the split file stops, for the listing and
// for extraction with or without a name typed; nor does a name in it decide
// which entries a typed name selects.
TEST(ArchiveEndE2E, AVolumeThatDoesNotContinueTheSplitFileEndsTheSet) {
  fixture::VolumeSet genuine = fixture::TwoVolumes();
  const std::string first =
      ArchiveBuilder(fixture::kVolumeArchive | fixture::kFirstVolume | fixture::kNumberedVolumes)
          .File("readme.txt", "of the first volume")
          .Raw(genuine.first.substr(20))
          .Bytes();
  const std::vector<std::pair<const char*, std::string>> seconds = {
      {"another set", ArchiveBuilder(fixture::kVolumeArchive | fixture::kNumberedVolumes)
                          .File("README.TXT", "of another set")
                          .File("other.txt", "of another set")
                          .End()
                          .Bytes()},
      {"not a volume", ArchiveBuilder(fixture::kNumberedVolumes).Bytes() + genuine.second.substr(20)},
      {"the first again", first},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.first);
    TempDir dir;
    dir.Write("a.part1.kez", first);
    dir.Write("a.part2.kez", second.second);
    for (const char* list : {"lb", "l"}) {
      RunResult r = dir.Run({list, "-v", "a.part1.kez"});
      EXPECT_EQ(r.exitCode, 3) << list << "\n" << r.out << r.err;
      EXPECT_NE(r.err.find("does not continue big.bin"), std::string::npos) << list << "\n" << r.err;
      for (const char* name : {"other.txt", "tail.txt", "README.TXT"}) {
        EXPECT_EQ(r.out.find(name), std::string::npos) << r.out;
      }
      if (std::string(list) == "lb") {
        EXPECT_EQ(e2e::Lines(r.out), (Names{"readme.txt", "big.bin"}));
      }
    }
    RunResult t = dir.Run({"t", "a.part1.kez"});
    EXPECT_EQ(t.exitCode, 3) << t.out << t.err;
    for (const char* name : {"other.txt", "tail.txt", "README.TXT"}) {
      EXPECT_EQ(t.out.find(name), std::string::npos) << t.out;
    }
    const std::vector<std::vector<std::string>> selections = {{}, {"other.txt", "tail.txt"}, {"README.TXT"}};
    for (size_t i = 0; i < selections.size(); ++i) {
      std::string out = "out" + std::to_string(i) + "/";
      RunResult x = ExtractFromSet(dir, selections[i], out);
      EXPECT_EQ(x.exitCode, 3) << i << "\n" << x.out << x.err;
      EXPECT_EQ(dir.Exists(out + "readme.txt"), i != 1) << i << "\n" << x.out << x.err;
      for (const char* name : {"other.txt", "tail.txt", "big.bin", "README.TXT"}) {
        EXPECT_FALSE(dir.Exists(out + name)) << i << " " << name;
      }
    }
  }
}

TEST(ArchiveEndE2E, UnreadableContinuationHeaderFailsTheSplitFile) {
  // A genuine stored set whose second volume's first header claims a size
  // below the block prefix: the first part's CRC must not pass for the file.
  TempDir dir;
  dir.Write("big.bin", e2e::RandomBytes(6000, 27));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v5k", "set.kez", "big.bin"}).exitCode, 0);
  std::string second = dir.Read("set.part2.kez");
  ASSERT_GT(second.size(), 27u);
  second[25] = 3;
  second[26] = 0;
  dir.Write("set.part2.kez", second);
  RunResult test = dir.Run({"t", "set.part1.kez"});
  EXPECT_EQ(test.exitCode, 3) << test.out << test.err;
  EXPECT_NE(test.err.find("CRC failed"), std::string::npos) << test.err;
  RunResult x = dir.Run({"x", "-o+", "set.part1.kez", "out/"});
  EXPECT_EQ(x.exitCode, 3);
  EXPECT_FALSE(dir.Exists("out/big.bin"));
}

TEST(ArchiveEndE2E, OnlyAVolumeFollowsItsEndBlockToASibling) {
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().File("own.txt", "own").End(fixture::kNextVolume).Bytes());
  dir.Write("a.k00", ArchiveBuilder(fixture::kVolumeArchive).File("sibling.txt", "sibling contents").End().Bytes());
  ExpectSameEntriesEverywhere(dir, "a.kez", {"own.txt"}, "sibling", "lone archive");
  EXPECT_EQ(Listed(dir, "a.kez", true), Names{"own.txt"});

  // A volume's end block does lead on.
  dir.Write("b.kez", ArchiveBuilder(fixture::kVolumeArchive | fixture::kFirstVolume)
                         .File("first.txt", "one")
                         .End(fixture::kNextVolume)
                         .Bytes());
  dir.Write("b.k00", ArchiveBuilder(fixture::kVolumeArchive).File("second.txt", "two").End().Bytes());
  EXPECT_EQ(Extracted(dir, "b.kez", "set"), (Names{"first.txt", "second.txt"}));
  EXPECT_EQ(Listed(dir, "b.kez", true), (Names{"first.txt", "second.txt"}));
}

// A first volume whose split file is its last entry leads on to the next
// volume even when its end block does not say so, or when it ends at a file
// after authenticity information: for the listing and for extraction alike,
// whether the split file is extracted or skipped for a name typed.
TEST(ArchiveEndE2E, AFileGoingOnInTheNextVolumeLeadsThereForEveryCommand) {
  fixture::VolumeSet genuine = fixture::TwoVolumes();
  const std::string splitFile = genuine.first.substr(20, genuine.first.size() - 20 - 7);  // without the end block
  const uint16_t flags = fixture::kVolumeArchive | fixture::kFirstVolume | fixture::kNumberedVolumes;
  const std::vector<std::pair<const char*, std::string>> firsts = {
      {"end block without the next-volume flag", ArchiveBuilder(flags).Raw(splitFile).End().Bytes()},
      {"a file after authenticity information",
       ArchiveBuilder(flags).Raw(splitFile).Raw(AuthDataHeader()).File("hidden.txt", "hidden").End().Bytes()},
  };
  for (const auto& first : firsts) {
    SCOPED_TRACE(first.first);
    TempDir dir;
    dir.Write("a.part1.kez", first.second);
    dir.Write("a.part2.kez", genuine.second);
    EXPECT_EQ(Listed(dir, "a.part1.kez", true), (Names{"big.bin", "big.bin", "tail.txt"}));
    const std::vector<std::vector<std::string>> selections = {{}, {"tail.txt"}, {"TAIL.TXT"}};
    for (size_t i = 0; i < selections.size(); ++i) {
      std::string out = "out" + std::to_string(i) + "/";
      RunResult x = ExtractFromSet(dir, selections[i], out);
      EXPECT_EQ(x.exitCode, 0) << i << "\n" << x.out << x.err;
      EXPECT_TRUE(dir.Exists(out + "tail.txt") && dir.Read(out + "tail.txt") == "after the split")
          << i << "\n" << x.out << x.err;
      EXPECT_EQ(dir.Exists(out + "big.bin"), i == 0) << i;
      EXPECT_FALSE(dir.Exists(out + "hidden.txt")) << i;
    }
    RunResult t = dir.Run({"t", "a.part1.kez", "tail.txt"});
    EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("tail.txt"), std::string::npos) << t.out;
  }
}

TEST(ArchiveEndE2E, ArchiveNameFolderStaysInsideTheDestination) {
  TempDir dir;
  std::string bytes = ArchiveBuilder().File("probe.txt", "probe").End().Bytes();
  // Each message names the file where it is written.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"...kez", "out/probe.txt"}, {"..kez", "out/probe.txt"}, {"c:..kez", "out/probe.txt"},
      {"c:arc.kez", "out/arc\\probe.txt"}, {"plain.kez", "out/plain\\probe.txt"}};
  for (const auto& c : cases) {
    dir.Write(c.first, bytes);
    for (const char* command : {"x", "e"}) {
      RunResult r = dir.Run({command, "-ad", "-y", "-idp", c.first, "out/"});
      EXPECT_EQ(r.exitCode, 0) << c.first << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find(std::string("\nExtracting  ") + c.second + " "), std::string::npos) << r.out;
    }
  }
  Names outside;
  for (const std::string& entry : dir.List())
    if (entry.find("probe") != std::string::npos && entry.rfind("out/", 0) != 0) outside.push_back(entry);
  EXPECT_TRUE(outside.empty()) << outside[0];
  EXPECT_TRUE(dir.Exists("out/probe.txt"));
  EXPECT_TRUE(dir.Exists("out/plain/probe.txt"));
  EXPECT_TRUE(dir.Exists("out/arc/probe.txt"));
}

}  // namespace
