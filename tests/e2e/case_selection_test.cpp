// End-to-end runs of the commands that pick archived entries by the names
// typed after the archive, on an archive holding names that differ only in
// case. A name that is archived exactly picks only what it names; a name
// archived only in another case still finds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::Lines;
using e2e::TempDir;
using Names = std::set<std::string>;

// A typed name and the entries it must pick.
struct SelectionCase {
  const char* arg;
  Names picked;
};

// The word after `prefix` on each line that starts with it.
Names NamesAfter(const std::string& text, const std::string& prefix) {
  Names names;
  for (const std::string& line : Lines(text)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = line.substr(prefix.size());
    rest.erase(0, rest.find_first_not_of(' '));
    names.insert(rest.substr(0, rest.find(' ')));
  }
  return names;
}

Names StoredNames(const TempDir& dir, const std::vector<std::string>& switches) {
  std::vector<std::string> args{"vb"};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back("arc.kez");
  std::vector<std::string> lines = Lines(dir.Run(args).out);
  return Names(lines.begin(), lines.end());
}

// Files below out/, with '\' between folders as the archive stores them.
Names ExtractedFiles(const TempDir& dir) {
  Names files;
  for (std::string name : dir.List()) {
    if (name.compare(0, 4, "out/") != 0 || name.back() == '/') continue;
    name.erase(0, 4);
    std::replace(name.begin(), name.end(), '/', '\\');
    files.insert(name);
  }
  return files;
}

bool IsFolder(const std::string& stored) { return stored == "d" || stored == "D"; }

// The name without the separators after it.
std::string Folder(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

std::string NamePart(const std::string& stored) { return stored.substr(stored.rfind('\\') + 1); }

TEST(CaseSelectionE2E, ExactNameSelectsOnlyWhatItNames) {
  const Names all{"d", "d\\A.txt", "d\\a.txt", "D", "D\\c.txt"};
  const SelectionCase cases[] = {
      {"d/a.txt", {"d\\a.txt"}},
      {"d/A.txt", {"d\\A.txt"}},
      {"d\\a.txt", {"d\\a.txt"}},
      {"d/A.TXT", {"d\\A.txt", "d\\a.txt"}},  // archived in no case as typed
      {"D/C.TXT", {"D\\c.txt"}},
      {"d", {"d", "d\\A.txt", "d\\a.txt"}},
      {"D", {"D", "D\\c.txt"}},
      {"d/none.txt", {}},
      // A folder named with a final '/' is the folder named without it.
      {"D/", {"D", "D\\c.txt"}},
      {"d//", {"d", "d\\A.txt", "d\\a.txt"}},
      // Wildcards in the name part only: the folder is the one typed.
      {"D/*", {"D\\c.txt"}},
  };
  const std::vector<std::vector<std::string>> archiveSwitches{{}, {"-s"}, {"-hpsecret"}};
  const char* commands[] = {"d", "rn", "cf", "x", "e", "t", "vb"};

  for (const std::vector<std::string>& switches : archiveSwitches) {
    std::vector<std::string> readSwitches;
    if (!switches.empty() && switches[0] == "-hpsecret") readSwitches.push_back("-psecret");
    // One archive for every case of these switches, copied in fresh for
    // each: made once, it keeps the table quick under the sanitizers.
    std::string before;
    {
      TempDir dir;
      dir.Write("d/A.txt", "upper");
      dir.Write("d/a.txt", "lower");
      dir.Write("D/c.txt", "other");
      // Moved in: no folder on disk may pass for the destination of x and e.
      std::vector<std::string> add{"m"};
      add.insert(add.end(), switches.begin(), switches.end());
      add.insert(add.end(), {"arc.kez", "d", "D"});
      ASSERT_EQ(dir.Run(add).exitCode, 0);
      ASSERT_EQ(StoredNames(dir, readSwitches), all);
      ASSERT_FALSE(dir.Exists("d"));
      before = dir.Read("arc.kez");
    }
    for (const SelectionCase& c : cases) {
      const std::string typed = Folder(c.arg);
      for (const char* command : commands) {
        // x, e and t take a name ending in '/' as their destination; rn
        // patterns have their own table.
        if (typed != c.arg && (command[0] == 'x' || command[0] == 'e' || command[0] == 't')) continue;
        if (command[0] == 'r' && std::string(c.arg).find('*') != std::string::npos) continue;
        std::string label = std::string(command) + " " + c.arg + (switches.empty() ? "" : " " + switches[0]);
        TempDir dir;
        dir.Write("arc.kez", before);

        std::string word = command;
        std::string newName = IsFolder(typed) ? "z" : "z.txt";
        std::vector<std::string> args{word};
        args.insert(args.end(), readSwitches.begin(), readSwitches.end());
        args.insert(args.end(), {"arc.kez", c.arg});
        if (word == "rn") args.push_back(newName);
        if (word == "x" || word == "e") args.push_back("out/");
        e2e::RunResult run = dir.Run(args, word == "cf" ? "note" : "");

        Names files;
        for (const std::string& name : c.picked)
          if (!IsFolder(name)) files.insert(name);
        if (word == "d") {
          Names left;
          std::set_difference(all.begin(), all.end(), c.picked.begin(), c.picked.end(),
                              std::inserter(left, left.end()));
          EXPECT_EQ(StoredNames(dir, readSwitches), left) << label;
        } else if (word == "rn" && !IsFolder(typed) && files.size() > 1) {
          // Two files would be left with the one new name: refused.
          EXPECT_EQ(run.exitCode, 2) << label;
          EXPECT_EQ(dir.Read("arc.kez"), before) << label;
        } else if (word == "rn") {
          Names renamed;
          for (const std::string& name : all)
            renamed.insert(c.picked.count(name) == 0 ? name : newName + name.substr(typed.size()));
          EXPECT_EQ(StoredNames(dir, readSwitches), renamed) << label;
        } else if (word == "cf") {
          EXPECT_EQ(NamesAfter(run.out, "Reading comment for arc.kez :"), c.picked) << label;
        } else if (word == "x") {
          EXPECT_EQ(ExtractedFiles(dir), files) << label;
        } else if (word == "e") {
          Names parts;
          for (const std::string& name : files) parts.insert(NamePart(name));
          EXPECT_EQ(ExtractedFiles(dir), parts) << label;
        } else if (word == "t") {
          EXPECT_EQ(NamesAfter(run.out, "Testing     "), c.picked) << label;
        } else {
          std::vector<std::string> lines = Lines(run.out);
          EXPECT_EQ(Names(lines.begin(), lines.end()), c.picked) << label;
        }
        if ((word == "d" || word == "rn") && c.picked.empty()) {
          EXPECT_EQ(dir.Read("arc.kez"), before) << label;
        }
      }
    }
  }
}

// An exclusion without wildcards that names an archived entry exactly
// leaves out only that entry, in every command that selects entries; one
// archived in no case as typed still leaves out what it matches.
TEST(CaseSelectionE2E, ExactExclusionLeavesOutOnlyWhatItNames) {
  const Names all{"d", "d\\A.txt", "d\\a.txt", "D", "D\\c.txt"};
  const SelectionCase cases[] = {
      {"-xd/A.txt", {"d\\A.txt"}},
      {"-xd/a.txt", {"d\\a.txt"}},
      {"-xd/A.TXT", {"d\\A.txt", "d\\a.txt"}},
      {"-xD", {"D", "D\\c.txt"}},
      {"-x./D/", {"D", "D\\c.txt"}},
      // Wildcards ignore case in the name part; the folder is the one typed.
      {"-xd/*.txt", {"d\\A.txt", "d\\a.txt"}},
      {"-x./D//*.TXT", {"D\\c.txt"}},
  };
  for (const SelectionCase& c : cases) {
    for (const std::string command : {"vb", "x", "d"}) {
      std::string label = command + " " + c.arg;
      TempDir dir;
      dir.Write("d/A.txt", "upper");
      dir.Write("d/a.txt", "lower");
      dir.Write("D/c.txt", "other");
      ASSERT_EQ(dir.Run({"m", "arc.kez", "d", "D"}).exitCode, 0) << label;
      e2e::RunResult run = dir.Run({command, c.arg, "arc.kez", command == "x" ? "out/" : "*"});
      Names kept;
      std::set_difference(all.begin(), all.end(), c.picked.begin(), c.picked.end(), std::inserter(kept, kept.end()));
      if (command == "vb") {
        std::vector<std::string> lines = Lines(run.out);
        EXPECT_EQ(Names(lines.begin(), lines.end()), kept) << label;
      } else if (command == "x") {
        Names files;
        for (const std::string& name : kept)
          if (!IsFolder(name)) files.insert(name);
        EXPECT_EQ(ExtractedFiles(dir), files) << label;
      } else {
        EXPECT_EQ(StoredNames(dir, {}), c.picked) << label;
      }
    }
  }
}

// The names of a volume set are read ahead across all its volumes: an exact
// name archived only in a later volume keeps a case-only match in the first
// one from being taken.
TEST(CaseSelectionE2E, EveryVolumeOfASetSelectsAlike) {
  const SelectionCase cases[] = {
      {"d/a.txt", {"d\\a.txt"}},
      {"d/A.txt", {"d\\A.txt"}},
      {"d/A.TXT", {"d\\A.txt", "d\\a.txt"}},
  };
  for (const SelectionCase& c : cases) {
    for (const std::string command : {"x", "t"}) {
      std::string label = command + " " + c.arg;
      TempDir dir;
      dir.Write("d/A.txt", e2e::RandomBytes(30000, 1));
      dir.Write("d/a.txt", e2e::RandomBytes(30000, 2));
      ASSERT_EQ(dir.Run({"m", "-m0", "-v20k", "arc.kez", "d"}).exitCode, 0) << label;
      // One name starts in the first volume, the other only in a later one.
      ASSERT_EQ(Lines(dir.Run({"vb", "arc.part1.kez"}).out).size(), 1u) << label;
      e2e::RunResult run = dir.Run({command, "arc.part1.kez", c.arg, "out/"});
      EXPECT_EQ(run.exitCode, 0) << label << run.out << run.err;
      Names seen = command == "x" ? ExtractedFiles(dir) : NamesAfter(run.out, "Testing     ");
      EXPECT_EQ(seen, c.picked) << label;
    }
  }
}

}  // namespace
