// End-to-end runs of rn, cf, cw, s and i.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RunResult;
using e2e::ReplaceAll;
using e2e::Sorted;
using e2e::TempDir;

// Sorting leaves the order of the entries in the archive out of the comparison. The archive has to
// be named arc.kez.
std::vector<std::string> SortedNames(const TempDir& dir) { return Sorted(e2e::Lines(dir.Run({"vb", "arc.kez"}).out)); }

std::string Bare(const TempDir& dir, const std::string& archive) { return dir.Run({"lb", archive}).out; }

TEST(EditE2E, RenameFilesAndFolders) {
  TempDir dir;
  dir.Write("a.txt", "aaa");
  dir.Write("x.tar.txt", "xxx");
  dir.Write("docs/inside.txt", "in");
  ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "a.txt", "x.tar.txt", "docs"}).exitCode, 0);
  // The arguments after the archive are pairs of old and new name. "lonely" has no partner, and
  // the run is still expected to succeed.
  RunResult rn = dir.Run({"rn", "arc.kez", "a.txt", "b.txt", "docs", "texts", "lonely"});
  ASSERT_EQ(rn.exitCode, 0) << rn.out;
  EXPECT_NE(rn.out.find("Renaming a.txt to b.txt"), std::string::npos) << rn.out;
  // Naming the folder moves the file below it: the message shows the old name as it was typed and
  // the full new name of the entry.
  EXPECT_NE(rn.out.find("Renaming docs to texts\\inside.txt"), std::string::npos) << rn.out;
  std::string names = dir.Run({"vb", "arc.kez"}).out;
  EXPECT_NE(names.find("b.txt"), std::string::npos);
  EXPECT_NE(names.find("texts\\inside.txt"), std::string::npos) << names;
  EXPECT_EQ(names.find("a.txt"), std::string::npos);
  RunResult star = dir.Run({"rn", "arc.kez", "*.txt", "*.bak"});
  ASSERT_EQ(star.exitCode, 0);
  names = Bare(dir, "arc.kez");
  // The star stands for the part before the first dot, so x.tar.txt becomes x.bak. A result of
  // x.tar.bak would not contain this text.
  EXPECT_NE(names.find("x.bak"), std::string::npos) << names;
  EXPECT_EQ(dir.Run({"t", "arc.kez"}).exitCode, 0);
}

// Pairs that name folders rename them whole, patterns with a folder map the
// name parts, and no rename leaves two entries with one name, or a file
// where other entries need a folder: such a run is refused and the archive
// stays as it was.
TEST(EditE2E, RenameKeepsEveryEntryApart) {
  // Names are parted by blanks, which the test turns into line breaks before splitting, so no name
  // here may hold a blank. The folders s, s\sub and t are entries of their own, next to the files
  // in them.
  const std::string tree = "s\\f01.txt s\\f02.txt s\\sub\\g.txt s\\sub\\h.txt s\\sub s t\\a t ";
  // `pairs` holds old and new names in turn and may carry several pairs. What counts is the
  // outcome of the whole run: f01.txt to f02.txt alone is refused, while the same pair together
  // with its reverse is accepted as a swap.
  struct Case {
    std::vector<std::string> pairs;
    std::string stored;  // the names after the run, one blank after each; "" for a refusal
    const char* refusal = "another entry has that name";
  } cases[] = {
      {{"s/sub/", "s/new"}, "s\\f01.txt s\\f02.txt s\\new\\g.txt s\\new\\h.txt s\\new s t\\a t "},
      {{"s/sub/", "s/new/"}, "s\\f01.txt s\\f02.txt s\\new\\g.txt s\\new\\h.txt s\\new s t\\a t "},
      {{"t/", "v/"}, "s\\f01.txt s\\f02.txt s\\sub\\g.txt s\\sub\\h.txt s\\sub s v\\a v "},
      {{"./t", "v"}, "s\\f01.txt s\\f02.txt s\\sub\\g.txt s\\sub\\h.txt s\\sub s v\\a v "},
      {{"s/*.txt", "s/*.bak"}, "s\\f01.bak s\\f02.bak s\\sub\\g.txt s\\sub\\h.txt s\\sub s t\\a t "},
      // Matched in another case, the entries stay in the folder they are in.
      {{"S/*.txt", "S/*.bak"}, "s\\f01.bak s\\f02.bak s\\sub\\g.txt s\\sub\\h.txt s\\sub s t\\a t "},
      {{"S/SUB", "S/new"}, "s\\f01.txt s\\f02.txt s\\new\\g.txt s\\new\\h.txt s\\new s t\\a t "},
      {{"s//f01.txt", "s/./z.txt"}, "s\\z.txt s\\f02.txt s\\sub\\g.txt s\\sub\\h.txt s\\sub s t\\a t "},
      {{"s/f01.txt", "s/f02.txt", "s/f02.txt", "s/f01.txt"},
       "s\\f02.txt s\\f01.txt s\\sub\\g.txt s\\sub\\h.txt s\\sub s t\\a t "},
      {{"s/f01.txt", "s/f02.txt"}, ""},
      {{"s/sub/g.txt", "s/sub/h.txt"}, ""},
      {{"s/sub/*.txt", "s/sub/one.txt"}, ""},
      {{"t/a", "s/sub"}, ""},
      {{"t", "s"}, ""},
      {{"s/f01.txt", "."}, "", "the new name names no file"},
      {{"s/f01.txt", "./"}, "", "the new name names no file"},
      {{"s/sub", ".."}, "", "the new name names no file"},
      {{"s/f01.txt", "/"}, "", "the new name names no file"},
      {{"s/f01.txt", "s/f02.txt/in"}, "", "a file and a folder would have one name"},
      {{"t", "s/f01.txt/t"}, "", "a file and a folder would have one name"},
      {{"s/sub/g.txt", "s/sub/g.txt/in"}, "s\\f01.txt s\\f02.txt s\\sub\\g.txt\\in s\\sub\\h.txt s\\sub s t\\a t "},
  };
  // Each case builds its own directory and archive, since a rename that succeeds would change the
  // starting point of the next case.
  for (const Case& c : cases) {
    std::string label = c.pairs[0] + " " + c.pairs[1];
    TempDir dir;
    for (const char* f : {"s/f01.txt", "s/f02.txt", "s/sub/g.txt", "s/sub/h.txt", "t/a"}) dir.Write(f, f);
    ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "s", "t"}).exitCode, 0) << label;
    // Proves the starting names first, so that a mismatch after the rename can be put down to the
    // rename.
    ASSERT_EQ(SortedNames(dir), Sorted(e2e::Lines(ReplaceAll(tree, " ", "\n")))) << label;
    // Kept so that a refused run can be compared byte for byte, which also catches a rewrite that
    // leaves the names alone.
    std::string before = dir.Read("arc.kez");
    std::vector<std::string> args = {"rn", "arc.kez"};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    RunResult rn = dir.Run(args);
    // A refusal needs all of these together: exit code 2, the reason on standard error, no "Done"
    // in the output and an unchanged archive.
    if (c.stored.empty()) {
      EXPECT_EQ(rn.exitCode, 2) << label << rn.out << rn.err;
      EXPECT_NE(rn.err.find(c.refusal), std::string::npos) << label << rn.err;
      EXPECT_EQ(rn.out.find("Done"), std::string::npos) << label << rn.out;
      EXPECT_EQ(dir.Read("arc.kez"), before) << label;
      continue;
    }
    EXPECT_EQ(rn.exitCode, 0) << label << rn.out << rn.err;
    EXPECT_EQ(SortedNames(dir), Sorted(e2e::Lines(ReplaceAll(c.stored, " ", "\n")))) << label;
    // The names alone do not show that the rewritten archive still reads, so its contents are
    // tested as well.
    EXPECT_EQ(dir.Run({"t", "arc.kez"}).exitCode, 0) << label;
  }
}

TEST(EditE2E, ArchiveTimeOfTheNewestFileFollowsEveryRewrite) {
  // -tl: the archive takes the time of its newest file, after each command
  // that writes it anew. Even seconds: stored times keep two-second steps.
  TempDir dir;
  // Writes a file with its own name as content and then sets both times; the other order would
  // lose them to the write.
  auto at = [&](const std::string& name, time_t when) {
    dir.Write(name, name);
    utimbuf times{when, when};
    utime((dir / name).c_str(), &times);
  };
  // The newest file, b.txt, is neither the first nor the last one packed, so taking the time of
  // either end would fail the first check.
  const time_t older = 1000000000, newest = 1200000000, middle = 1100000000, later = 1300000000;
  at("a.txt", older);
  at("b.txt", newest);
  at("c.txt", middle);
  // st starts out as zeros, so if stat fails the time is 0, which equals none of the expected
  // ones.
  auto archiveTime = [&]() {
    struct stat st {};
    stat((dir / "arc.kez").c_str(), &st);
    return st.st_mtime;
  };
  ASSERT_EQ(dir.Run({"a", "-tl", "arc.kez", "a.txt", "b.txt", "c.txt"}).exitCode, 0);
  EXPECT_EQ(archiveTime(), newest);
  // With b.txt gone the newest file left is c.txt, so the archive's time has to go back from
  // 1200000000 to 1100000000. Keeping the highest time seen so far would fail here.
  ASSERT_EQ(dir.Run({"d", "-tl", "arc.kez", "b.txt"}).exitCode, 0);
  EXPECT_EQ(archiveTime(), middle);
  // A rename changes no file time, so the archive must keep the time of the renamed c.txt and not
  // take that of the run.
  ASSERT_EQ(dir.Run({"rn", "-tl", "arc.kez", "c.txt", "z.txt"}).exitCode, 0);
  EXPECT_EQ(archiveTime(), middle);
  at("d.txt", later);
  ASSERT_EQ(dir.Run({"u", "-tl", "arc.kez", "d.txt"}).exitCode, 0);
  EXPECT_EQ(archiveTime(), later);
}

TEST(EditE2E, FileCommentsAndCommentOutput) {
  TempDir dir;
  dir.Write("a.txt", "aaa");
  dir.Write("b.txt", "bbb");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt", "b.txt"}).exitCode, 0);
  RunResult cf = dir.Run({"cf", "arc.kez", "a.txt"}, "note for a");
  ASSERT_EQ(cf.exitCode, 0) << cf.out << cf.err;
  EXPECT_NE(cf.out.find("Adding comment to a.txt"), std::string::npos) << cf.out;
  EXPECT_EQ(dir.Run({"t", "arc.kez"}).exitCode, 0);
  // Empty input is how a comment is removed; a.txt still has the one added above, so there is
  // something to delete.
  RunResult del = dir.Run({"cf", "arc.kez", "a.txt"}, "");
  EXPECT_NE(del.out.find("Deleting comment from a.txt"), std::string::npos) << del.out;
  // A name that selects no entry is a warning, as it is to d and rn.
  for (const char* name : {"none.txt", "A.TXT/x"}) {
    // The text offered here must not be asked for: with no entry selected, the command gives exit
    // code 1 without reaching the prompt.
    RunResult missed = dir.Run({"cf", "arc.kez", name}, "unread");
    EXPECT_EQ(missed.exitCode, 1) << name << missed.out << missed.err;
    EXPECT_EQ(missed.out.find("Reading comment"), std::string::npos) << name << missed.out;
  }

  // Has to come before the `c` command below, while the archive has no comment yet.
  RunResult none = dir.Run({"cw", "arc.kez", "out.txt"});
  EXPECT_NE(none.out.find("Comment is not present"), std::string::npos) << none.out;
  ASSERT_EQ(dir.Run({"c", "arc.kez"}, "archive comment\n").exitCode, 0);
  RunResult noDest = dir.Run({"cw", "arc.kez"});
  EXPECT_NE(noDest.out.find("Destination file name required"), std::string::npos) << noDest.out;
  RunResult cw = dir.Run({"cw", "arc.kez", "out.txt"});
  EXPECT_EQ(cw.exitCode, 0) << cw.out;
  // The comment comes back exactly as it was given, with its final line break.
  EXPECT_EQ(dir.Read("out.txt"), "archive comment\n");
}

TEST(EditE2E, SelfExtractingConversionBothWays) {
  TempDir dir;
  dir.Write("a.txt", "payload a");
  // Any 3000 bytes serve as the module here, as it is only put in front of the archive and not
  // started.
  dir.Write("mod.sfx", std::string(3000, 'M'));
  ASSERT_EQ(dir.Run({"a", "data.kez", "a.txt"}).exitCode, 0);
  std::string plain = dir.Read("data.kez");
  // The module name follows the command letter directly, so this is `s` with mod.sfx. The result
  // goes to data.exe.
  RunResult s = dir.Run({"smod.sfx", "data.kez"});
  ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
  EXPECT_EQ(dir.Read("data.exe").substr(0, 3000), std::string(3000, 'M'));
  EXPECT_EQ(dir.Run({"t", "data.exe"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"s-", "-y", "data.exe"}).exitCode, 0);
  // Taking the module off has to give back the first archive byte for byte, not just one with the
  // same files.
  EXPECT_EQ(dir.Read("data.kez"), plain);
  RunResult notSfx = dir.Run({"s-", "data.kez"});
  EXPECT_NE(notSfx.out.find("data.kez is not SFX archive"), std::string::npos) << notSfx.out;
}

TEST(EditE2E, FindStringReportsEachFileOnce) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "filler line " + std::to_string(i) + "\n";
  // The text is 83890 characters long, so the search from 40000 finds a line break near the
  // middle. The +1 puts the cut behind it, which leaves the lines on both sides whole.
  size_t cut = text.find('\n', 40000) + 1;  // the needle starts a line, past the first blocks
  // The word stands in two places, in the middle and in the last line, so that the checks below
  // can tell whether the second one is reported too.
  dir.Write("hay.txt", text.substr(0, cut) + "the Needle sits here\n" + text.substr(cut) + "Needle again\n");
  dir.Write("plain.txt", text);
  ASSERT_EQ(dir.Run({"a", "arc.kez", "hay.txt", "plain.txt"}).exitCode, 0);
  RunResult i = dir.Run({"i=needle", "arc.kez"});
  // The search word is in lower case and the file has "Needle", so plain `i=` ignores case. The
  // `ic=` run below looks for the same word and must find nothing.
  EXPECT_NE(i.out.find("Found  arc.kez / hay.txt\n  the Needle sits here"), std::string::npos) << i.out;
  EXPECT_EQ(i.out.find("plain.txt"), std::string::npos);
  EXPECT_EQ(i.out.find("Needle again"), std::string::npos);
  EXPECT_EQ(dir.Run({"ic=needle", "arc.kez"}).out.find("Found"), std::string::npos);
  EXPECT_NE(dir.Run({"ih=4e 65 65 64", "arc.kez"}).out.find("hay.txt"), std::string::npos);
  // Without a search string plain.txt is reported too, though the search above left it out.
  RunResult all = dir.Run({"i", "arc.kez"});
  EXPECT_NE(all.out.find("/ plain.txt"), std::string::npos) << all.out;
}

}  // namespace

namespace {

TEST(EditE2E, FolderArgumentsSelectAndBothSeparatorsMatch) {
  TempDir dir;
  dir.Write("sub/a.txt", "1");
  dir.Write("other/b.txt", "2");
  dir.Write("top.txt", "3");
  ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "sub", "other", "top.txt"}).exitCode, 0);
  // Equal outputs alone would also pass if neither pattern matched anything; the next line shows
  // that b.txt is really listed.
  EXPECT_EQ(dir.Run({"lb", "arc.kez", "other/*"}).out, dir.Run({"lb", "arc.kez", "other\\*"}).out);
  EXPECT_NE(dir.Run({"lb", "arc.kez", "other/*"}).out.find("b.txt"), std::string::npos);
  // A folder name with a closing slash selects what lies below it, and entries outside that folder
  // must stay.
  RunResult d = dir.Run({"d", "arc.kez", "sub/"});
  ASSERT_EQ(d.exitCode, 0) << d.out;
  std::string left = dir.Run({"vb", "arc.kez"}).out;
  EXPECT_EQ(left.find("sub\\a.txt"), std::string::npos) << left;
  EXPECT_NE(left.find("other\\b.txt"), std::string::npos) << left;
  EXPECT_NE(left.find("top.txt"), std::string::npos) << left;
}

}  // namespace
