// End-to-end runs of every command that takes file names, each given one
// file in the many ways a user types it on this host. Every form must add,
// update, list, extract, comment, rename and delete the one entry an update
// stores for it, and leave the file beside it that differs only in case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::Lines;
using e2e::RunResult;
using e2e::ReplaceAll;
using e2e::Sorted;
using e2e::TempDir;
using e2e::WriteAt;

size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

std::vector<std::string> StoredNames(const TempDir& dir) { return Sorted(Lines(dir.Run({"vb", "arc.kez"}).out)); }

// Files below the folder, as "name=content", folders left out.
std::vector<std::string> Tree(const TempDir& dir, const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& name : dir.List())
    if (name.compare(0, folder.size(), folder) == 0 && name.back() != '/')
      files.push_back(name.substr(folder.size()) + "=" + dir.Read(name));
  return files;
}

TEST(NameFormsE2E, EveryFormOfANameReachesTheOneEntry) {
  struct Form {
    std::string folder;  // how the folder s is typed; $ROOT is the temporary folder
    std::string stored;  // what the stored names have before the file name; $R the stored root
  } forms[] = {
      {"s/", "s\\"},        {"./s/", "s\\"},         {"s//", "s\\"},
      {"s/./", "s\\"},      {"w/../s/", "s\\"},      {"s/sub/../", "s\\"},
      {"$ROOT/s/", "$R\\s\\"}, {"$ROOT/w/..//s/", "$R\\s\\"},
  };
  for (const Form& form : forms) {
    for (bool solid : {false, true}) {
      TempDir dir;
      const std::string root = ReplaceAll(dir.Path().substr(1), "/", "\\");
      const std::string p = ReplaceAll(form.folder, "$ROOT", dir.Path());
      const std::string s = ReplaceAll(form.stored, "$R", root);
      const std::string path = ReplaceAll(s, "\\", "/");
      const std::string label = form.folder + (solid ? " solid" : "");
      WriteAt(dir, "s/f.txt", "one", 1000000000);
      WriteAt(dir, "s/F.txt", "twin", 1000000000);  // the case pair, side by side
      WriteAt(dir, "s/keep.txt", "keep", 1000000000);
      dir.MakeDir("w");
      dir.MakeDir("s/sub");
      auto run = [&](std::vector<std::string> args, const std::string& input = "") {
        RunResult r = dir.Run(args, input);
        EXPECT_EQ(r.exitCode, 0) << label << " " << args[0] << r.out << r.err;
        return r;
      };
      const std::vector<std::string> all = Sorted({s + "F.txt", s + "f.txt", s + "keep.txt"});

      std::vector<std::string> add = {"a", "arc.kez", p + "f.txt", p + "F.txt", p + "keep.txt"};
      if (solid) add.insert(add.begin() + 1, "-s");
      run(add);
      EXPECT_EQ(StoredNames(dir), all) << label;
      WriteAt(dir, "s/f.txt", "two", 1000000000);
      run({"a", "arc.kez", p + "f.txt"});
      EXPECT_EQ(StoredNames(dir), all) << label << " a";
      WriteAt(dir, "s/f.txt", "three", 1100000000);
      run({"u", "arc.kez", p + "f.txt"});
      EXPECT_EQ(StoredNames(dir), all) << label << " u";
      WriteAt(dir, "s/f.txt", "four", 1200000000);
      run({"f", "arc.kez", p + "f.txt"});
      EXPECT_EQ(StoredNames(dir), all) << label << " f";

      RunResult listed = run({"l", "arc.kez", p + "f.txt"});
      EXPECT_NE(listed.out.find(" f.txt "), std::string::npos) << label << listed.out;
      EXPECT_EQ(listed.out.find("F.txt"), std::string::npos) << label << listed.out;
      EXPECT_EQ(listed.out.find("keep.txt"), std::string::npos) << label << listed.out;
      run({"x", "arc.kez", p + "f.txt", "one/"});
      EXPECT_EQ(Tree(dir, "one/"), std::vector<std::string>{path + "f.txt=four"}) << label << " x";
      RunResult commented = run({"cf", "arc.kez", p + "f.txt"}, "note");
      EXPECT_EQ(Count(commented.out, "Adding comment to "), 1u) << label << commented.out;
      EXPECT_NE(commented.out.find("Adding comment to " + s + "f.txt"), std::string::npos) << label << commented.out;

      run({"rn", "arc.kez", p + "f.txt", p + "g.txt"});
      EXPECT_EQ(StoredNames(dir), Sorted({s + "F.txt", s + "g.txt", s + "keep.txt"})) << label << " rn";
      run({"rn", "arc.kez", p + "g.txt", p + "f.txt"});
      EXPECT_EQ(StoredNames(dir), all) << label << " rn back";
      run({"x", "arc.kez", "all/"});
      EXPECT_EQ(Tree(dir, "all/"), Sorted({path + "F.txt=twin", path + "f.txt=four", path + "keep.txt=keep"}))
          << label;

      run({"d", "arc.kez", p + "f.txt"});
      EXPECT_EQ(StoredNames(dir), Sorted({s + "F.txt", s + "keep.txt"})) << label << " d";
      run({"x", "arc.kez", "left/"});
      EXPECT_EQ(Tree(dir, "left/"), Sorted({path + "F.txt=twin", path + "keep.txt=keep"})) << label;
    }
  }
}

// '..' in a name is resolved where the full path is built: a full-path
// exclusion meets the files of a folder named through '..', and -ep2
// stores the full path, not what follows the '..'. A relative exclusion
// with a wildcard folder meets the names as they are stored.
TEST(NameFormsE2E, ParentFoldersInFullPaths) {
  struct Case {
    std::vector<std::string> args;  // after "a"; $ROOT is the temporary folder
    std::vector<std::string> stored;  // $R is the stored root
  } cases[] = {
      {{"-r", "arc.kez", "w/../s", "-x$ROOT/s/secret"}, {"s", "s\\f.txt", "s\\sub", "s\\sub\\g.txt"}},
      {{"-r", "arc.kez", "w/../s", "-x$ROOT/w/../s/secret/"}, {"s", "s\\f.txt", "s\\sub", "s\\sub\\g.txt"}},
      {{"-r", "arc.kez", "$ROOT/w/../s", "-x$ROOT/s/secret"},
       {"$R\\s", "$R\\s\\f.txt", "$R\\s\\sub", "$R\\s\\sub\\g.txt"}},
      {{"-ep2", "arc.kez", "w/../s/f.txt", "s/sub/../sub/g.txt"}, {"$R\\s\\f.txt", "$R\\s\\sub\\g.txt"}},
      {{"-r", "arc.kez", "s", "-xs/*/key"}, {"s", "s\\f.txt", "s\\secret", "s\\sub", "s\\sub\\g.txt"}},
      {{"-r", "arc.kez", "w/../s", "-x./s/*/key"}, {"s", "s\\f.txt", "s\\secret", "s\\sub", "s\\sub\\g.txt"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string root = ReplaceAll(dir.Path().substr(1), "/", "\\");
    dir.Write("s/f.txt", "f");
    dir.Write("s/sub/g.txt", "g");
    dir.Write("s/secret/key", "key");
    dir.MakeDir("w");
    std::vector<std::string> args = {"a"};
    for (const std::string& a : c.args) args.push_back(ReplaceAll(a, "$ROOT", dir.Path()));
    RunResult r = dir.Run(args);
    EXPECT_EQ(r.exitCode, 0) << c.args[2] << r.out << r.err;
    std::vector<std::string> expected;
    for (const std::string& e : c.stored) expected.push_back(ReplaceAll(e, "$R", root));
    EXPECT_EQ(StoredNames(dir), Sorted(expected)) << c.args[2] << " " << c.args[3];
  }
}

}  // namespace
