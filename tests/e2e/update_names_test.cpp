// End-to-end runs of a, u, f and m with files named the ways a user names
// them on this host: relative and absolute paths with '/', masks, folders
// and the path switches. Every run must leave one entry per name, and the
// archive must give back the tree as it is on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RunResult;
using e2e::SetMTime;
using e2e::WriteAt;
using e2e::Lines;
using e2e::ReplaceAll;
using e2e::Sorted;
using e2e::TempDir;

// The stored names as the bare listing gives them, in archive order.
std::vector<std::string> StoredNames(const TempDir& dir, const std::string& archive) {
  return Lines(dir.Run({"vb", archive}).out);
}

// The root of a temporary folder as the archive stores an absolute name.
std::string StoredRoot(const TempDir& dir) { return ReplaceAll(dir.Path().substr(1), "/", "\\"); }

TEST(UpdateNamesE2E, EveryWayOfNamingFilesKeepsOneEntryPerName) {
  struct Case {
    std::vector<std::string> args;      // switches and names; $ROOT is the folder
    std::vector<std::string> expected;  // stored names; a final '\' marks a folder
    std::string storedPrefix;           // what the stored name has before the disk path
    std::string diskPrefix;             // what the disk path has before the stored name
  } cases[] = {
      {{"s/f05.txt", "s/sub/g.txt"}, {"s\\f05.txt", "s\\sub\\g.txt"}, "", ""},
      {{"./s/f05.txt", "./s/sub/g.txt"}, {"s\\f05.txt", "s\\sub\\g.txt"}, "", ""},
      {{"$ROOT/s/f05.txt", "$ROOT/s/sub/g.txt"}, {"$R\\s\\f05.txt", "$R\\s\\sub\\g.txt"}, "$R\\", ""},
      {{"s/*.txt"}, {"s\\f01.txt", "s\\f05.txt"}, "", ""},
      {{"s/sub/*"}, {"s\\sub\\g.txt", "s\\sub\\h.dat", "s\\sub\\new.txt"}, "", ""},
      {{"-r", "s/*.txt"}, {"s\\f01.txt", "s\\f05.txt", "s\\sub\\g.txt", "s\\sub\\new.txt"}, "", ""},
      {{"s"},
       {"s\\", "s\\f01.txt", "s\\f05.txt", "s\\sub\\", "s\\sub\\g.txt", "s\\sub\\h.dat", "s\\sub\\new.txt"},
       "",
       ""},
      // A file named again beside its folder is still one file.
      {{"s", "s/f05.txt", "./s/sub/g.txt"},
       {"s\\", "s\\f01.txt", "s\\f05.txt", "s\\sub\\", "s\\sub\\g.txt", "s\\sub\\h.dat", "s\\sub\\new.txt"},
       "",
       ""},
      {{"-s", "-r", "s/*"},
       {"s\\f01.txt", "s\\f05.txt", "s\\sub\\", "s\\sub\\g.txt", "s\\sub\\h.dat", "s\\sub\\new.txt"},
       "",
       ""},
      {{"-r", "$ROOT/s/"},
       {"$R\\s\\f01.txt", "$R\\s\\f05.txt", "$R\\s\\sub\\", "$R\\s\\sub\\g.txt", "$R\\s\\sub\\h.dat",
        "$R\\s\\sub\\new.txt"},
       "$R\\",
       ""},
      {{"-ep", "s/sub/*"}, {"g.txt", "h.dat", "new.txt"}, "", "s/sub/"},
      {{"-ep1", "-r", "s/*"},
       {"f01.txt", "f05.txt", "sub\\", "sub\\g.txt", "sub\\h.dat", "sub\\new.txt"},
       "",
       "s/"},
      {{"-ep1", "$ROOT/s/sub/*.txt"}, {"g.txt", "new.txt"}, "", "s/sub/"},
      {{"-ep2", "s/f05.txt", "s/sub/g.txt"}, {"$R\\s\\f05.txt", "$R\\s\\sub\\g.txt"}, "$R\\", ""},
      {{"-appre/fix", "s/f05.txt", "s/sub/*"},
       {"pre\\fix\\s\\f05.txt", "pre\\fix\\s\\sub\\g.txt", "pre\\fix\\s\\sub\\h.dat", "pre\\fix\\s\\sub\\new.txt"},
       "pre\\fix\\",
       ""},
      {{"-appre\\fix", "s/f05.txt"}, {"pre\\fix\\s\\f05.txt"}, "pre\\fix\\", ""},
      {{"-appre/fix/", "s/f05.txt"}, {"pre\\fix\\s\\f05.txt"}, "pre\\fix\\", ""},
      {{"-ap/pre/fix", "s/f05.txt"}, {"pre\\fix\\s\\f05.txt"}, "pre\\fix\\", ""},
      {{"-appre//./fix", "s//f05.txt"}, {"pre\\fix\\s\\f05.txt"}, "pre\\fix\\", ""},
      {{"-ep2", "w/../s/f05.txt"}, {"$R\\s\\f05.txt"}, "$R\\", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string root = StoredRoot(dir);
    std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    std::vector<std::string> names;
    for (const std::string& a : c.args) names.push_back(ReplaceAll(a, "$ROOT", dir.Path()));
    auto run = [&](const char* command) {
      std::vector<std::string> args = {command, "-idq", "arc.kez"};
      args.insert(args.end(), names.begin(), names.end());
      RunResult r = dir.Run(args);
      EXPECT_EQ(r.exitCode, 0) << label << " " << command << r.out << r.err;
      std::vector<std::string> stored = StoredNames(dir, "arc.kez");
      std::vector<std::string> unique = Sorted(stored);
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      EXPECT_EQ(Sorted(stored), unique) << label << " " << command << ": a name is stored twice";
    };
    WriteAt(dir, "s/f01.txt", "one", 1000000000);
    WriteAt(dir, "s/f05.txt", "five", 1000000000);
    WriteAt(dir, "s/sub/g.txt", "gee", 1000000000);
    WriteAt(dir, "s/sub/h.dat", "aitch", 1000000000);
    dir.MakeDir("w");  // for names that go through w/..
    run("a");
    run("a");
    WriteAt(dir, "s/f05.txt", "five, later", 1100000000);
    WriteAt(dir, "s/sub/g.txt", "gee, later", 1100000000);
    WriteAt(dir, "s/sub/new.txt", "new", 1100000000);
    run("u");
    WriteAt(dir, "s/f05.txt", "five, latest", 1200000000);
    WriteAt(dir, "s/sub/g.txt", "gee, latest", 1200000000);
    run("f");
    // m adds once more and then removes what it archived.
    std::map<std::string, std::string> onDisk;
    for (const std::string& n : dir.List())
      if (n.back() != '/') onDisk[n] = dir.Read(n);
    run("m");

    std::vector<std::string> expected;
    for (const std::string& e : c.expected) {
      std::string name = ReplaceAll(e, "$R", root);
      if (name.back() == '\\') name.pop_back();
      expected.push_back(name);
    }
    EXPECT_EQ(Sorted(StoredNames(dir, "arc.kez")), Sorted(expected)) << label;

    dir.MakeDir("out");
    ASSERT_EQ(dir.Run({"x", "-idq", "arc.kez", "out/"}).exitCode, 0) << label;
    std::vector<std::string> extracted;
    for (const std::string& n : dir.List())
      if (n.size() > 4 && n.compare(0, 4, "out/") == 0) extracted.push_back(n.substr(4));
    std::vector<std::string> wanted;
    std::string storedPrefix = ReplaceAll(c.storedPrefix, "$R", root);
    for (const std::string& e : c.expected) {
      std::string stored = ReplaceAll(e, "$R", root);
      std::string path = ReplaceAll(stored, "\\", "/");
      // Every folder on the way out is made too.
      for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        wanted.push_back(path.substr(0, at + 1));
      std::string disk = c.diskPrefix + ReplaceAll(stored.substr(storedPrefix.size()), "\\", "/");
      if (stored.back() == '\\') {
        EXPECT_FALSE(dir.Exists(disk)) << label << " " << disk << " was moved";
        continue;
      }
      wanted.push_back(path);
      EXPECT_EQ(dir.Read("out/" + path), onDisk[disk]) << label << " " << stored;
      EXPECT_FALSE(dir.Exists(disk)) << label << " " << disk << " was moved";
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    EXPECT_EQ(extracted, wanted) << label;
  }
}

// Names that differ only in case are two files: whichever of them the
// archive holds first, the one found replaces its own exact name.
TEST(UpdateNamesE2E, ExactNameWinsOverACaseOnlyMatch) {
  struct Case {
    std::vector<std::string> firstAdd;  // decides the archive order
    std::vector<std::string> update;
  } cases[] = {
      {{"a", "arc.kez", "d/A.txt", "d/a.txt"}, {"a", "arc.kez", "d/a.txt"}},
      {{"a", "arc.kez", "d/a.txt", "d/A.txt"}, {"a", "arc.kez", "d/a.txt"}},
      {{"a", "arc.kez", "d/A.txt", "d/a.txt"}, {"u", "-r", "arc.kez", "d"}},
      {{"a", "arc.kez", "d/A.txt", "d/a.txt"}, {"f", "arc.kez", "d/*"}},
      {{"a", "arc.kez", "d/a.txt", "d/A.txt"}, {"f", "arc.kez", "d/*"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string label = c.firstAdd[3] + " " + c.update[0];
    WriteAt(dir, "d/A.txt", "upper", 1000000000);
    WriteAt(dir, "d/a.txt", "lower", 1000000000);
    ASSERT_EQ(dir.Run(c.firstAdd).exitCode, 0) << label;
    std::remove((dir / "d/A.txt").c_str());
    WriteAt(dir, "d/a.txt", "lower, later", 1100000000);
    RunResult r = dir.Run(c.update);
    ASSERT_EQ(r.exitCode, 0) << label << r.out << r.err;
    std::vector<std::string> stored = StoredNames(dir, "arc.kez");
    stored.erase(std::remove(stored.begin(), stored.end(), "d"), stored.end());
    EXPECT_EQ(Sorted(stored), (std::vector<std::string>{"d\\A.txt", "d\\a.txt"})) << label;
    dir.MakeDir("out");
    ASSERT_EQ(dir.Run({"x", "arc.kez", "out/"}).exitCode, 0) << label;
    EXPECT_EQ(dir.Read("out/d/A.txt"), "upper") << label;
    EXPECT_EQ(dir.Read("out/d/a.txt"), "lower, later") << label;
  }
}

// A found file whose name an archived entry has only in another case is
// another file here: a, u and f add it beside that entry (f, which adds
// nothing new, leaves the archive as it was), unless both names reach one
// file on disk, as they do on a case-insensitive mount or through a link.
TEST(UpdateNamesE2E, CaseOnlyTwinIsReplacedOnlyByTheSameFile) {
  for (bool sameFile : {false, true}) {
    for (const char* command : {"a", "u", "f"}) {
      TempDir dir;
      std::string label = std::string(command) + (sameFile ? " linked" : " apart");
      WriteAt(dir, "d/A.txt", "upper", 1000000000);
      ASSERT_EQ(dir.Run({"a", "arc.kez", "d/A.txt"}).exitCode, 0) << label;
      std::string before = dir.Read("arc.kez");
      WriteAt(dir, "d/a.txt", "lower", 1100000000);
      if (sameFile) {
        std::remove((dir / "d/A.txt").c_str());
        ASSERT_EQ(link((dir / "d/a.txt").c_str(), (dir / "d/A.txt").c_str()), 0);
      }
      RunResult r = dir.Run({command, "arc.kez", "d/a.txt"});
      std::vector<std::string> expected = {"d\\A.txt", "d\\a.txt"};
      if (sameFile) {
        expected = {"d\\a.txt"};
      } else if (std::string(command) == "f") {
        EXPECT_EQ(r.exitCode, 1) << label << r.out;
        EXPECT_EQ(dir.Read("arc.kez"), before) << label;
        continue;
      }
      EXPECT_EQ(r.exitCode, 0) << label << r.out << r.err;
      EXPECT_EQ(Sorted(StoredNames(dir, "arc.kez")), expected) << label;
      dir.MakeDir("out");
      ASSERT_EQ(dir.Run({"x", "arc.kez", "out/"}).exitCode, 0) << label;
      EXPECT_EQ(dir.Read("out/d/a.txt"), "lower") << label;
      if (!sameFile) {
        EXPECT_EQ(dir.Read("out/d/A.txt"), "upper") << label;
      }
    }
  }
}

// An -ap folder typed in another case is another folder: the files stored
// under it go beside the entries of the first, whatever their tails.
TEST(UpdateNamesE2E, PrefixInAnotherCaseIsAnotherFolder) {
  for (const char* command : {"a", "u"}) {
    TempDir dir;
    WriteAt(dir, "x/s/f.txt", "x", 1000000000);
    WriteAt(dir, "y/s/f.txt", "y", 1100000000);
    ASSERT_EQ(dir.Run({"a", "-ep1", "-appre", "arc.kez", "x/s"}).exitCode, 0) << command;
    RunResult r = dir.Run({command, "-ep1", "-apPRE", "arc.kez", "y/s"});
    EXPECT_EQ(r.exitCode, 0) << command << r.out << r.err;
    EXPECT_EQ(Sorted(StoredNames(dir, "arc.kez")), Sorted({"PRE\\s", "PRE\\s\\f.txt", "pre\\s", "pre\\s\\f.txt"}))
        << command;
  }
}

// A plain name searched through every folder (-r) is that name, case
// included: its case twins are neither archived nor, by m, deleted.
TEST(UpdateNamesE2E, RecursedPlainNameLeavesCaseTwinsAlone) {
  for (const char* command : {"a", "m"}) {
    for (const char* name : {"d/a.txt", "./d//a.txt"}) {
      TempDir dir;
      std::string label = std::string(command) + " " + name;
      for (const char* f : {"d/a.txt", "d/A.txt", "d/sub/a.txt", "d/sub/A.TXT"}) dir.Write(f, f);
      RunResult r = dir.Run({command, "-r", "arc.kez", name});
      EXPECT_EQ(r.exitCode, 0) << label << r.out << r.err;
      EXPECT_EQ(Sorted(StoredNames(dir, "arc.kez")), Sorted({"d\\a.txt", "d\\sub\\a.txt"})) << label;
      EXPECT_TRUE(dir.Exists("d/A.txt") && dir.Exists("d/sub/A.TXT")) << label;
      EXPECT_EQ(dir.Exists("d/a.txt"), std::string(command) == "a") << label;
    }
  }
}

// An exclusion whose wildcards lie in its name part names its folder as
// typed, case included: the folder beside it that differs only in case is
// archived, and m moves it.
TEST(UpdateNamesE2E, WildcardExclusionKeepsToTheFolderTyped) {
  struct Case {
    const char* exclusion;
    std::vector<std::string> kept;  // files never archived, never moved
  } cases[] = {
      {"-xD/*", {"D/c.txt"}},
      {"-x./d//*.TXT", {"d/A.txt", "d/a.txt"}},
  };
  const std::vector<std::string> files{"D/c.txt", "d/A.txt", "d/a.txt"};
  for (const Case& c : cases) {
    for (const char* command : {"a", "m"}) {
      TempDir dir;
      std::string label = std::string(command) + " " + c.exclusion;
      for (const std::string& f : files) dir.Write(f, f);
      RunResult r = dir.Run({command, "-r", c.exclusion, "arc.kez", "d", "D"});
      ASSERT_EQ(r.exitCode, 0) << label << r.out << r.err;
      std::vector<std::string> archived;
      for (const std::string& f : files) {
        bool kept = std::find(c.kept.begin(), c.kept.end(), f) != c.kept.end();
        if (!kept) archived.push_back(ReplaceAll(f, "/", "\\"));
        EXPECT_EQ(dir.Exists(f), kept || std::string(command) == "a") << label << " " << f;
      }
      std::vector<std::string> stored = StoredNames(dir, "arc.kez");
      stored.erase(std::remove_if(stored.begin(), stored.end(),
                                  [](const std::string& n) { return n == "d" || n == "D"; }),
                   stored.end());
      EXPECT_EQ(Sorted(stored), Sorted(archived)) << label;
    }
  }
}

// Exclusions written as full paths keep their files out of every update
// command, whichever way the files are named.
TEST(UpdateNamesE2E, FullPathExclusionsHoldForEveryUpdateCommand) {
  struct Case {
    std::string exclusion;  // after -x; $ROOT is the folder
    std::string source;     // how the tree is named
    std::vector<std::string> kept;  // files never archived, never moved
  } cases[] = {
      {"$ROOT/s/f05.txt", "s", {"s/f05.txt"}},
      {"$ROOT/s/f05.txt", "./s", {"s/f05.txt"}},
      {"$ROOT/s/sub", "s", {"s/sub/g.txt", "s/sub/new.txt"}},
      {"$ROOT/s/sub", "$ROOT/s", {"s/sub/g.txt", "s/sub/new.txt"}},
      {"$ROOT/*/g.txt", "s", {"s/sub/g.txt"}},
      {"@$ROOT/s/sub\n$ROOT/s/f05.txt", "s", {"s/f05.txt", "s/sub/g.txt", "s/sub/new.txt"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string exclusion = "-x" + ReplaceAll(c.exclusion, "$ROOT", dir.Path());
    if (exclusion[2] == '@') {
      // A list of exclusions, one a line.
      dir.Write("exclude.lst", exclusion.substr(3) + "\n");
      exclusion = "-x@exclude.lst";
    }
    std::string source = ReplaceAll(c.source, "$ROOT", dir.Path());
    std::string label = c.exclusion + " " + c.source;
    WriteAt(dir, "s/f01.txt", "one", 1000000000);
    WriteAt(dir, "s/f05.txt", "five", 1000000000);
    WriteAt(dir, "s/sub/g.txt", "gee", 1000000000);
    auto holdsExcluded = [&]() {
      for (const std::string& name : StoredNames(dir, "arc.kez"))
        for (const std::string& kept : c.kept)
          if (ReplaceAll(name, "\\", "/").find(kept) != std::string::npos) return true;
      return false;
    };
    ASSERT_EQ(dir.Run({"a", "-r", exclusion, "arc.kez", source}).exitCode, 0) << label;
    EXPECT_FALSE(holdsExcluded()) << label << " a";
    WriteAt(dir, "s/sub/new.txt", "new", 1100000000);
    WriteAt(dir, "s/f01.txt", "one, later", 1100000000);
    WriteAt(dir, "s/f05.txt", "five, later", 1100000000);
    ASSERT_EQ(dir.Run({"u", "-r", exclusion, "arc.kez", source}).exitCode, 0) << label;
    EXPECT_FALSE(holdsExcluded()) << label << " u";
    WriteAt(dir, "s/f01.txt", "one, latest", 1200000000);
    WriteAt(dir, "s/sub/g.txt", "gee, latest", 1200000000);
    ASSERT_EQ(dir.Run({"f", "-r", exclusion, "arc.kez", source}).exitCode, 0) << label;
    EXPECT_FALSE(holdsExcluded()) << label << " f";
    ASSERT_EQ(dir.Run({"m", "-r", exclusion, "arc.kez", source}).exitCode, 0) << label;
    EXPECT_FALSE(holdsExcluded()) << label << " m";
    for (const std::string& kept : c.kept) EXPECT_TRUE(dir.Exists(kept)) << label << " " << kept;
    EXPECT_FALSE(dir.Exists("s/f01.txt")) << label;
  }
}

// m over a tree archived before: the folders go after their contents,
// deepest first, as they do when moving into a new archive.
TEST(UpdateNamesE2E, MoveRemovesFoldersArchivedBefore) {
  // The whole tree archived before, or only a part of it.
  for (const char* archivedBefore : {"mv", "mv/a/b"}) {
    TempDir dir;
    dir.Write("mv/a/b/x.txt", "x");
    dir.Write("mv/a/y.txt", "y");
    dir.Write("mv/z.txt", "z");
    ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", archivedBefore}).exitCode, 0);
    RunResult r = dir.Run({"m", "-r", "arc.kez", "mv"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(dir.Exists("mv")) << archivedBefore << r.out;
    EXPECT_EQ(Sorted(StoredNames(dir, "arc.kez")),
              (std::vector<std::string>{"mv", "mv\\a", "mv\\a\\b", "mv\\a\\b\\x.txt", "mv\\a\\y.txt", "mv\\z.txt"}));
  }
}

// A named file or folder that cannot be archived leaves the others archived
// but ends the run with a warning; a folder too deep to be named is also an
// error of the search, so synchronising refuses.
TEST(UpdateNamesE2E, WhatCouldNotBeArchivedIsAWarning) {
  TempDir dir;
  dir.Write("ok.txt", "fine");
  RunResult missing = dir.Run({"a", "arc.kez", "ok.txt", "gone.txt"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("Cannot open gone.txt"), std::string::npos) << missing.err;
  EXPECT_NE(missing.out.find("\nDone"), std::string::npos) << missing.out;
  EXPECT_EQ(StoredNames(dir, "arc.kez"), std::vector<std::string>{"ok.txt"});

  // Four 250-character folders and one more: its path passes 1023 characters.
  std::string deep = "L";
  for (int i = 0; i < 4; i++) deep += "/" + std::string(250, 'a' + i);
  std::string tooDeep = deep + "/" + std::string(40, 'z');
  dir.Write(tooDeep + "/lost.txt", "lost");
  dir.Write("L/top.txt", "top");
  RunResult r = dir.Run({"a", "-r", "-idq", "deep.kez", "L"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  std::string shown = "\n" + ReplaceAll(tooDeep, "/", "\\") + "\nERROR: Path too long\n";
  EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Cannot open"), std::string::npos) << r.err;
  std::vector<std::string> stored = StoredNames(dir, "deep.kez");
  EXPECT_NE(std::find(stored.begin(), stored.end(), "L\\top.txt"), stored.end());

  std::string before = dir.Read("deep.kez");
  RunResult sync = dir.Run({"a", "-r", "-as", "-idq", "deep.kez", "L"});
  EXPECT_EQ(sync.exitCode, 6) << sync.out << sync.err;
  EXPECT_NE(sync.err.find("File search errors, cannot synchronize archive"), std::string::npos) << sync.err;
  EXPECT_EQ(dir.Read("deep.kez"), before);
}

// An archive named through a symbolic link is rewritten where the link
// points, by every command that rewrites it; the link stays a link.
TEST(UpdateNamesE2E, ArchiveBehindALinkIsUpdatedAtItsTarget) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("b.txt", "b");
  dir.MakeDir("store");
  ASSERT_EQ(dir.Run({"a", "store/real.kez", "a.txt"}).exitCode, 0);
  ASSERT_EQ(symlink("store/real.kez", (dir / "link.kez").c_str()), 0);
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> stored;
  } steps[] = {
      {{"a", "link.kez", "b.txt"}, {"a.txt", "b.txt"}},
      {{"d", "link.kez", "a.txt"}, {"b.txt"}},
  };
  for (const Step& step : steps) {
    RunResult r = dir.Run(step.args);
    ASSERT_EQ(r.exitCode, 0) << step.args[0] << r.out << r.err;
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.kez").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << step.args[0];
    EXPECT_EQ(Sorted(StoredNames(dir, "store/real.kez")), step.stored) << step.args[0];
  }
}

// A versioned copy named exactly with '/' is selected as it is with '\'.
TEST(UpdateNamesE2E, VersionNamedWithSlashIsExtracted) {
  TempDir dir;
  dir.Write("s/f05.txt", "one");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "s/f05.txt"}).exitCode, 0);
  dir.Write("s/f05.txt", "two");
  ASSERT_EQ(dir.Run({"a", "-ver", "arc.kez", "s/f05.txt"}).exitCode, 0);
  dir.MakeDir("out");
  ASSERT_EQ(dir.Run({"x", "arc.kez", "s/f05.txt;1", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/s/f05.txt;1"), "one");
}

// Extraction meets the typed prefix of -ap, and the folder of an -ep1 mask,
// with the stored names: '/' there is '\' here.
TEST(UpdateNamesE2E, ExtractionPrefixesTypedWithSlash) {
  TempDir dir;
  dir.Write("s/sub/g.txt", "gee");
  ASSERT_EQ(dir.Run({"a", "-r", "-appre\\fix", "arc.kez", "s"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    std::string file;  // where g.txt must come out, below the destination
  } cases[] = {
      {{"x", "-appre/fix", "arc.kez", "o1/"}, "o1/s/sub/g.txt"},
      {{"x", "-appre\\fix\\", "arc.kez", "o2/"}, "o2/s/sub/g.txt"},
      {{"x", "-ep1", "arc.kez", "pre/fix/s/*", "o3/"}, "o3/sub/g.txt"},
      {{"x", "-appre//fix/", "arc.kez", "o4/"}, "o4/s/sub/g.txt"},
      {{"x", "-ap./pre/./fix", "arc.kez", "o5/"}, "o5/s/sub/g.txt"},
      {{"x", "-ep1", "arc.kez", "./pre//fix/s/*", "o6/"}, "o6/sub/g.txt"},
  };
  for (const Case& c : cases) {
    std::string out = c.file.substr(0, 3);
    dir.MakeDir(out);
    RunResult r = dir.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[1] << r.out << r.err;
    EXPECT_EQ(dir.Exists(c.file) ? dir.Read(c.file) : "", "gee") << c.args[1] << r.out;
    EXPECT_FALSE(dir.Exists(out + "pre")) << c.args[1];
  }

  // The folder -ap names is the one of that case: its case twin keeps its
  // name, rather than be written over the other's files.
  dir.Write("s/sub/g.txt", "GEE");
  ASSERT_EQ(dir.Run({"a", "-r", "-apPRE/fix", "arc.kez", "s"}).exitCode, 0);
  struct TwinCase {
    const char* prefix;
    const char* below;  // what comes out as s/sub/g.txt
    const char* twin;   // where the twin's g.txt comes out, and what it holds
    const char* twinBytes;
  } twins[] = {
      {"-appre/fix", "gee", "PRE/fix/s/sub/g.txt", "GEE"},
      {"-ap./pre//fix/", "gee", "PRE/fix/s/sub/g.txt", "GEE"},
      {"-apPRE/fix", "GEE", "pre/fix/s/sub/g.txt", "gee"},
  };
  int n = 0;
  for (const TwinCase& c : twins) {
    std::string out = "t" + std::to_string(n++) + "/";
    dir.MakeDir(out);
    RunResult r = dir.Run({"x", "-y", c.prefix, "arc.kez", out});
    EXPECT_EQ(r.exitCode, 0) << c.prefix << r.out << r.err;
    EXPECT_EQ(dir.Exists(out + "s/sub/g.txt") ? dir.Read(out + "s/sub/g.txt") : "", c.below) << c.prefix;
    EXPECT_EQ(dir.Exists(out + c.twin) ? dir.Read(out + c.twin) : "", c.twinBytes) << c.prefix;
  }
}

}  // namespace
