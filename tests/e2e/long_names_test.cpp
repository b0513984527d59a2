// End-to-end runs at the limits of names and around the archive's own
// files: names of about 1023 characters on either side, scans that meet
// what the masks do not select, and archives reached through links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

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

  // e drops the stored path, not the destination: under 1015 characters
  // n1 makes 1017 and is written, short.txt would make 1024.
  std::string dest = FolderOfLength(1014, 'f') + "/";
  RunResult e = dir.Run({"e", "arc.kez", dest});
  EXPECT_EQ(e.exitCode, 9) << e.out << e.err;
  EXPECT_EQ(dir.Read(dest + "n1"), "one");
  EXPECT_TRUE(Has(e.err, "\n" + dest + "short.txt\nERROR: Path too long\n")) << e.err;
  EXPECT_FALSE(dir.Exists(dest + "short.tx"));
}

// A stored folder equal to the -ap prefix is the destination itself.
TEST(LongNamesE2E, PrefixEqualToAFolderIsTheDestination) {
  TempDir dir;
  dir.Write("s/f.txt", "f");
  dir.Write("s/sub/g.txt", "g");
  ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "s"}).exitCode, 0);
  // Into the current folder: the folder s itself has nothing left to make.
  RunResult r = dir.Run({"x", "-aps", "arc.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "Cannot create")) << r.err;
  EXPECT_EQ(dir.Read("f.txt"), "f");
  EXPECT_EQ(dir.Read("sub/g.txt"), "g");
}


std::vector<std::string> StoredNames(const TempDir& dir, const std::string& archive) {
  return Lines(dir.Run({"vb", archive}).out);
}

// A new name typed at the overwrite question is taken whole or asked for
// again: cut, the file was written under the name's first characters.
TEST(LongNamesE2E, ANameTypedAtTheOverwriteQuestionIsNeverCut) {
  TempDir dir;
  dir.Write("a.txt", "new");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt"}).exitCode, 0);
  std::string folder = FolderOfLength(1010, 'r');
  dir.Write(folder + "/a.txt", "old");
  std::string typed(20, 'n');  // 1031 characters in that folder
  RunResult r = dir.Run({"x", "arc.kez", folder + "/"}, "r\n" + typed + "\nr\nshort\n");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "\n" + folder + "/" + typed + "\nERROR: Path too long\n")) << r.err;
  EXPECT_EQ(dir.Read(folder + "/short"), "new");
  EXPECT_EQ(dir.Read(folder + "/a.txt"), "old");
  EXPECT_FALSE(dir.Exists(folder + "/" + typed.substr(0, 12)));
}

// Stored names never pass the limit either: a -ap prefix that would push a
// name past it, or a typed name longer than a name can be, gets "Path too
// long" for that file, which is not archived, and the run ends with a
// warning; a name that fits exactly is archived as it is.
TEST(LongNamesE2E, UpdatesNeverCutAStoredName) {
  TempDir dir;
  std::string folder = FolderOfLength(1000, 'a');
  dir.Write(folder + "/n1", "one");
  dir.Write(folder + "/n2", "two");
  dir.Write("short.txt", "short");
  // folder\n1 is 1003 characters: a prefix of 19 and its '\' make 1023.
  struct Case {
    size_t prefix;
    bool fits;
  } cases[] = {{19, true}, {20, false}};
  for (const Case& c : cases) {
    std::string prefix = std::string(c.prefix - 4, 'p') + "/fix";
    std::string archive = "ap" + std::to_string(c.prefix) + ".kez";
    SCOPED_TRACE(archive);
    RunResult r = dir.Run({"a", "-ap" + prefix, archive, folder + "/n1", folder + "/n2", "short.txt"});
    std::string stored = Backslashed(prefix) + "\\";
    if (c.fits) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(StoredNames(dir, archive).size(), 3u);
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    for (const char* n : {"/n1", "/n2"})
      EXPECT_TRUE(Has(r.err, "\n" + folder + n + "\nERROR: Path too long\n")) << r.err;
    EXPECT_EQ(StoredNames(dir, archive), std::vector<std::string>{stored + "short.txt"});
  }

  // A typed name of 1024 characters is not the file of its first 1023.
  std::string fits = folder + "/" + std::string(22, 'y');
  dir.Write(fits, "1023");
  dir.Write(fits + "y", "1024");
  RunResult r = dir.Run({"a", "-ep", "typed.kez", fits + "y", "short.txt"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "\n" + fits + "y\nERROR: Path too long\n")) << r.err;
  EXPECT_EQ(StoredNames(dir, "typed.kez"), std::vector<std::string>{"short.txt"});
  EXPECT_EQ(dir.Run({"a", "-ep", "typed.kez", fits}).exitCode, 0);
  EXPECT_EQ(StoredNames(dir, "typed.kez"), (std::vector<std::string>{"short.txt", std::string(22, 'y')}));
}

// A temporary file is made in its folder under its whole name, or not at
// all: cut, its number was written over the folder's own name, and the
// copy was made beside the folder under a name no mask leaves out. A
// work folder of 1010 characters leaves room for "/__kez_" and six more.
TEST(LongNamesE2E, TemporaryFilesAreNeverMadeUnderACutName) {
  TempDir dir;
  dir.Write("a.txt", "new");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt"}).exitCode, 0);
  // Beside the folder, in its parent, nothing but the folder itself.
  auto nothingBeside = [&](const std::string& folder) {
    std::string parent = folder.substr(0, folder.rfind('/') + 1);
    for (const std::string& n : dir.List()) {
      if (n != parent && n.rfind(parent, 0) == 0) {
        EXPECT_EQ(n.rfind(folder + "/", 0), 0u) << n;
      }
    }
  };
  struct Case {
    size_t length;
    char fill;
    bool fits;
  } cases[] = {{1010, 'v', true}, {1011, 'w', false}, {1022, 'x', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string work = FolderOfLength(c.length, c.fill);
    dir.MakeDir(work);
    std::string before = dir.Read("arc.kez");
    RunResult r = dir.Run({"a", "-w" + work, "arc.kez", "a.txt"});
    nothingBeside(work);
    EXPECT_TRUE(e2e::TempFilesIn(dir / work).empty());
    if (c.fits) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "\n" + work + "/__kez_000000\nERROR: Path too long\n")) << r.err;
    EXPECT_TRUE(dir.Read("arc.kez") == before);
  }

  // A file replaced on extraction: its copy is made beside it, in a folder
  // of 1017 characters that leaves no room for the copy's whole name.
  std::string dest = FolderOfLength(1017, 'h');
  dir.Write(dest + "/a.txt", "old");
  // Said once, for a read-only file too: making it writable does not make
  // the name fit, so there is no second try.
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    ASSERT_EQ(chmod((dir / dest + "/a.txt").c_str(), readOnly ? 0444 : 0644), 0);
    RunResult x = dir.Run({"x", "-o+", "arc.kez", dest + "/"});
    EXPECT_EQ(x.exitCode, 9) << x.out << x.err;
    const std::string said = "\n" + dest + "/__kez_000000\nERROR: Path too long\n";
    size_t at = x.err.find(said);
    EXPECT_NE(at, std::string::npos) << x.err;
    EXPECT_EQ(x.err.find("Path too long", at + said.size()), std::string::npos) << x.err;
    EXPECT_EQ(dir.Read(dest + "/a.txt"), "old");
    struct stat status;
    ASSERT_EQ(stat((dir / dest + "/a.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, readOnly ? 0444u : 0644u);
    nothingBeside(dest);
  }
}

// An archive name without extension takes ".kez" whole or is refused: cut,
// a name of 1020 characters became "<name>.ke", another file's name.
TEST(LongNamesE2E, AnArchiveNameTakesItsExtensionWholeOrIsRefused) {
  TempDir dir;
  dir.Write("a.txt", "a");
  std::string folder = FolderOfLength(1011, 'z');
  dir.MakeDir(folder);
  std::string tooLong = folder + "/arcnameq";  // 1020 characters
  dir.Write(tooLong + ".ke", "not an archive");
  std::string fits = folder + "/arcnam";  // 1018 characters, 1022 with ".kez"
  ASSERT_EQ(dir.Run({"a", fits, "a.txt"}).exitCode, 0);
  EXPECT_TRUE(dir.Exists(fits + ".kez"));
  for (const char* command : {"a", "t", "x", "l"}) {
    SCOPED_TRACE(command);
    RunResult r = dir.Run({command, "-y", tooLong, "a.txt"});
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "ERROR: Too long")) << r.out;
    EXPECT_EQ(dir.Read(tooLong + ".ke"), "not an archive");
  }
}

// The self-extracting name of an archive is made whole or not at all: "z.k"
// in a folder of 1019 characters would need "z.exe", 1025; cut to "z.e" it
// is another file, which s -y and a -sfx -y wrote over.
TEST(LongNamesE2E, ASelfExtractingNameIsNeverCut) {
  TempDir dir;
  dir.Write("mod.sfx", e2e::RandomBytes(700, 4));
  dir.Write("a.txt", "a");
  std::string folder = FolderOfLength(1019, 's');
  dir.MakeDir(folder);
  ASSERT_EQ(dir.Run({"a", folder + "/z.k", "a.txt"}).exitCode, 0);
  dir.Write(folder + "/z.e", "user file");
  struct Case {
    std::vector<std::string> args;
    std::string wanted;
  } cases[] = {
      {{"smod.sfx", "-y", folder + "/z.k"}, "/z.exe"},
      {{"a", "-sfxmod.sfx", "-y", folder + "/z.k", "a.txt"}, "/z.exe"},
      {{"m", "-sfxmod.sfx", "-y", folder + "/y.k", "a.txt"}, "/y.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string before = dir.Read(folder + "/z.k");
    RunResult r = dir.Run(c.args);
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "\n" + folder + c.wanted + "\nERROR: Path too long\n")) << r.err;
    EXPECT_EQ(dir.Read(folder + "/z.e"), "user file");
    EXPECT_TRUE(dir.Read(folder + "/z.k") == before);
    EXPECT_FALSE(dir.Exists(folder + "/y.k"));
    EXPECT_EQ(dir.Read("a.txt"), "a");
  }
}

// A dated archive name (-ag) is made whole or not at all: cut, the date
// lost its last digits and the extension, and a later run updated the
// archive of an earlier one under that name.
TEST(LongNamesE2E, ADatedArchiveNameIsNeverCut) {
  TempDir dir;
  dir.Write("a.txt", "a");
  std::string folder = FolderOfLength(1005, 'g');
  dir.MakeDir(folder);
  for (const char* command : {"a", "m"}) {
    SCOPED_TRACE(command);
    RunResult r = dir.Run({command, "-agYYYYMMDDHHMMSS", folder + "/arc.kez", "a.txt"});
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "\n" + folder + "/arc")) << r.err;
    EXPECT_TRUE(Has(r.err, ".kez\nERROR: Path too long\n")) << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "a");
    std::vector<std::string> inFolder;
    for (const std::string& n : dir.List())
      if (n.rfind(folder + "/", 0) == 0) inFolder.push_back(n);
    EXPECT_EQ(inFolder, std::vector<std::string>{folder + "/"});
  }
}

// -ver names the archived copies "<name>;<number>": a name that leaves no
// room for the number gets "Path too long", its new copy is not added and
// the archived one stays as it was; every other file is versioned as usual.
// Cut, every version lost its number and all shared one name.
TEST(LongNamesE2E, VersionNumbersNeverPushANamePastTheLimit) {
  for (const char* solid : {"-s-", "-s"}) {
    SCOPED_TRACE(solid);
    TempDir dir;
    std::string fits = FolderOfLength(1019, 'v') + "/f";   // 1021, with ";1" 1023
    std::string tooLong = FolderOfLength(1021, 'w') + "/f";  // 1023
    dir.Write(fits, "one");
    dir.Write(tooLong, "one");
    dir.Write("s.txt", "one");
    ASSERT_EQ(dir.Run({"a", "-ver", solid, "arc.kez", fits, tooLong, "s.txt"}).exitCode, 0);
    for (const std::string& name : {fits, tooLong, std::string("s.txt")}) {
      dir.Write(name, "two");
      struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
      ASSERT_EQ(utimes((dir / name).c_str(), later), 0);
    }
    RunResult r = dir.Run({"a", "-ver", solid, "arc.kez", fits, tooLong, "s.txt"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "\n" + Backslashed(tooLong) + ";1\nERROR: Path too long\n")) << r.err;
    std::vector<std::string> names = StoredNames(dir, "arc.kez");
    std::sort(names.begin(), names.end());
    std::vector<std::string> wanted = {Backslashed(fits), Backslashed(fits) + ";1", Backslashed(tooLong), "s.txt",
                                       "s.txt;1"};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(names, wanted);
    // The refused file's archived copy is the first one.
    EXPECT_EQ(dir.Run({"p", "-inul", "arc.kez", tooLong}).out, "one");
    EXPECT_EQ(dir.Run({"t", "arc.kez"}).exitCode, 0);
  }
}

// A typed name one character past the limit names no entry: cut to fit it
// would select the entry named by its first 1023 characters, which d then
// deleted and x wrote.
TEST(LongNamesE2E, ATypedNamePastTheLimitSelectsNothing) {
  TempDir dir;
  std::string name = FolderOfLength(1017, 'q') + "/k.txt";
  dir.Write(name, "keep");
  ASSERT_EQ(dir.Run({"a", "arc.kez", name}).exitCode, 0);
  std::string before = dir.Read("arc.kez");
  // cf asks for no comment when it selects nothing, and warns as the others do.
  for (const char* command : {"d", "x", "e", "t", "p", "cf"}) {
    SCOPED_TRACE(command);
    RunResult r = dir.Run({command, "-y", "arc.kez", name + "x", "out/"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "keep")) << r.out;
    EXPECT_TRUE(dir.Read("arc.kez") == before);
    EXPECT_FALSE(dir.Exists("out"));
  }
  // An exclusion that long is refused before anything is done; cut, it left
  // that entry out of a and x.
  for (const char* command : {"a", "x"}) {
    SCOPED_TRACE(command);
    RunResult r = dir.Run({command, "-y", "-x" + name + "x", "arc.kez", "out/"});
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "ERROR: Too long")) << r.out;
    EXPECT_TRUE(dir.Read("arc.kez") == before);
    EXPECT_FALSE(dir.Exists("out"));
  }
}

// rn never cuts the name it makes: a typed new name, a folder's new name
// with the rest of an entry's path behind it, and a pattern's folder that
// would make a name past 1023 characters get "Path too long" for that
// name, and the archive stays as it was. A name of exactly 1023 is made.
TEST(LongNamesE2E, RenameNeverCutsANewName) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("dir/f.txt", "f");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt", "dir/f.txt"}).exitCode, 0);
  std::string before = dir.Read("arc.kez");
  std::string name1023 = FolderOfLength(1017, 'n') + "/b.txt";
  // With the rest of a folder's entries behind it, a new name has 1022.
  std::string folder1017 = FolderOfLength(1017, 'm');
  struct Case {
    std::string from, to, wanted;
  } cases[] = {
      {"a.txt", name1023 + "x", name1023 + "x"},
      {"dir", folder1017, folder1017 + "/f.txt"},
      {"a.txt", folder1017 + "m/*", folder1017 + "m/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " to " + std::to_string(c.to.size()));
    RunResult r = dir.Run({"rn", "arc.kez", c.from, c.to});
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "\n" + Backslashed(c.wanted) + "\nERROR: Path too long\n")) << r.err;
    EXPECT_TRUE(dir.Read("arc.kez") == before);
  }
  RunResult fits = dir.Run({"rn", "arc.kez", "a.txt", name1023});
  EXPECT_EQ(fits.exitCode, 0) << fits.out << fits.err;
  EXPECT_EQ(StoredNames(dir, "arc.kez"), (std::vector<std::string>{Backslashed(name1023), "dir\\f.txt"}));
}

// Only what the masks select is reported and counted. In a folder of 919
// characters, a file and a folder whose paths pass the limit matter only to
// a mask that selects the file or a walk that must enter the folder; a name
// holding '\\' only to a mask that selects it. The scan of archive names
// adds no exit code once it found the archive.
TEST(LongNamesE2E, ScansReportOnlyWhatTheMasksSelect) {
  TempDir dir;
  std::string deep = "deep/" + FolderOfLength(914, 'a');
  std::string longFile = deep + "/" + std::string(120, 'x') + ".bin";
  std::string longFolder = deep + "/" + std::string(120, 'e');
  dir.Write(deep + "/n.txt", "n");
  dir.Write(longFile, "x");
  dir.MakeDir(longFolder);
  dir.Write("plain/t.txt", "t");
  dir.Write("plain/odd\\name.bin", "odd");
  std::string tooLong = "\nERROR: Path too long\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string reported;  // empty: nothing reported
  } cases[] = {
      {{"a", "c1.kez", deep + "/*.txt"}, 0, ""},
      {{"a", "-as", "c2.kez", deep + "/*.txt"}, 0, ""},
      {{"a", "c3.kez", deep + "/*.bin"}, 1, longFile + tooLong},
      {{"a", "-r", "c4.kez", deep + "/*.txt"}, 1, longFolder + tooLong},
      {{"a", "-r", "-as", "c5.kez", deep + "/*.txt"}, 6, longFolder + tooLong},
      {{"a", "-r", "c6.kez", "plain/*.txt"}, 0, ""},
      {{"a", "-r", "c7.kez", "plain/*.bin"}, 1, "Cannot open plain/odd\\name.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    RunResult r = dir.Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.reported.empty()) {
      EXPECT_FALSE(Has(r.err, "Path too long")) << r.err;
      EXPECT_FALSE(Has(r.err, "Cannot open")) << r.err;
    } else {
      EXPECT_TRUE(Has(r.err, c.reported)) << r.err;
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(StoredNames(dir, c.args[c.args.size() - 2]).size(), 1u);
    }
  }
  EXPECT_FALSE(Has(dir.Run({"a", "-r", "c8.kez", deep + "/*.txt"}).err, "xxx.bin"));

  // Testing with a recursive archive-name scan that passes the long folder.
  RunResult t = dir.Run({"t", "-r", "c1.kez"});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
  EXPECT_TRUE(Has(t.out, "All OK")) << t.out;
}


// A folder that an exclusion without wildcards names has nothing below it
// that could be taken, so the walk does not enter it: one that cannot be
// read, or whose names would pass the limit, is no error and -as
// synchronises. An exclusion with wildcards may leave names below selected,
// so that walk still enters the folder and says what went wrong.
TEST(LongNamesE2E, AFolderExcludedWholeIsNotEntered) {
  TempDir dir;
  std::string tooDeep = "d/" + FolderOfLength(1020, 'q');  // its "\\*" passes the limit
  dir.Write("w/d/a.txt", "a");
  dir.Write("w/d/locked/s.txt", "s");
  dir.MakeDir("w/" + tooDeep);
  chmod(dir.Path().c_str(), 0755);
  chmod((dir / "w").c_str(), 0777);
  chmod((dir / "w/d/locked").c_str(), 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string reported;  // empty: nothing reported
  } cases[] = {
      {{"a", "-r", "-xd/locked", "-x" + tooDeep, "c1.kez", "d"}, 0, ""},
      {{"a", "-r", "-as", "-x" + dir.Path() + "/w/d/locked", "-x" + tooDeep + "/", "c2.kez", "d"}, 0, ""},
      {{"a", "-r", "-xd/lo*", "-x" + tooDeep, "c3.kez", "d/*.txt"}, 1, "Cannot read contents of d/locked"},
      {{"a", "-r", "-xd/locked", "c4.kez", "d"}, 1, "\nERROR: Path too long"},
  };
  for (const Case& c : cases) {
    std::string archive = c.args[c.args.size() - 2];
    SCOPED_TRACE(archive);
    RunResult r = e2e::RunAsPlainUser(dir / "w", c.args);
    ASSERT_NE(r.exitCode, 126) << "cannot become a plain user";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (c.reported.empty()) {
      EXPECT_FALSE(Has(r.out, "Cannot read")) << r.out;
      EXPECT_FALSE(Has(r.out, "Path too long")) << r.out;
    } else {
      EXPECT_TRUE(Has(r.out, c.reported)) << r.out;
    }
    std::vector<std::string> names = StoredNames(dir, "w/" + archive);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "d\\a.txt") != names.end()) << r.out;
  }
  chmod((dir / "w/d/locked").c_str(), 0755);
}

// The archive is never archived into itself, whatever name reaches it: not
// through a symbolic or hard link, not by a walk of the folder it is in,
// and m never deletes it.
TEST(LongNamesE2E, TheArchiveIsNeverAddedToItself) {
  struct Case {
    const char* name;
    bool hard;
  } cases[] = {{"soft.kez", false}, {"hard.kez", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("real/a.txt", "a");
    ASSERT_EQ(dir.Run({"a", "real/arc.kez", "real/a.txt"}).exitCode, 0);
    if (c.hard)
      ASSERT_EQ(link((dir / "real/arc.kez").c_str(), (dir / c.name).c_str()), 0);
    else
      ASSERT_EQ(symlink("real/arc.kez", (dir / c.name).c_str()), 0);
    // A hard link is the archive only until the archive is replaced (the
    // rewrite acts on the name given), so each run starts from a new link.
    for (int run = 0; run < 2; run++) {
      if (c.hard && run > 0) {
        ASSERT_EQ(unlink((dir / c.name).c_str()), 0);
        ASSERT_EQ(link((dir / "real/arc.kez").c_str(), (dir / c.name).c_str()), 0);
      }
      dir.Write("real/b.txt", "b");
      RunResult r = dir.Run({"m", c.name, "real/*"});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_FALSE(Has(r.out, "arc.kez")) << r.out;
      EXPECT_TRUE(dir.Exists("real/arc.kez"));
      EXPECT_FALSE(dir.Exists("real/b.txt"));
      EXPECT_EQ(StoredNames(dir, c.name), (std::vector<std::string>{"real\\a.txt", "real\\b.txt"}));
    }
    EXPECT_EQ(dir.Run({"t", c.name}).exitCode, 0);
  }
}

// A volume set written over an older set of its name never reads the
// volumes it is replacing.
TEST(LongNamesE2E, AVolumeSetNeverArchivesItsOwnVolumes) {
  TempDir dir;
  dir.Write("data/r1.bin", e2e::RandomBytes(6000, 1));
  dir.Write("data/r2.bin", e2e::RandomBytes(6000, 2));
  dir.Write("set.partial.kez", "not a volume name");
  dir.Write("old-set.part2.kez", "nor this");
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    RunResult r = dir.Run({"a", "-v3k", "-y", "-r", "-idq", "set.kez", "*"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (char digit = '1'; digit <= '9'; digit++)
      EXPECT_FALSE(Has(r.out, std::string("Adding    set.part") + digit)) << r.out;
    // The same set again, not one with wider numbers beside the old one.
    ASSERT_TRUE(dir.Exists("set.part3.kez"));
    EXPECT_FALSE(dir.Exists("set.part01.kez"));
    RunResult t = dir.Run({"t", "set.part1.kez"});
    EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
    for (char digit = '1'; digit <= '9'; digit++)
      EXPECT_FALSE(Has(t.out, std::string("Testing     set.part") + digit)) << t.out;
    EXPECT_TRUE(Has(t.out, "Testing     set.partial.kez")) << t.out;
    EXPECT_TRUE(Has(t.out, "Testing     old-set.part2.kez")) << t.out;
  }
}


// A file elsewhere that is a volume of the set being written under another
// name (a hard link) is never read while that volume is written over.
TEST(LongNamesE2E, AVolumeReachedThroughAHardLinkIsNotArchived) {
  TempDir dir;
  dir.Write("data/r1.bin", e2e::RandomBytes(6000, 1));
  dir.Write("data/r2.bin", e2e::RandomBytes(6000, 2));
  ASSERT_EQ(dir.Run({"a", "-v3k", "-idq", "set.kez", "data/r1.bin", "data/r2.bin"}).exitCode, 0);
  ASSERT_EQ(link((dir / "set.part2.kez").c_str(), (dir / "data/hl.bin").c_str()), 0);
  RunResult r = dir.Run({"a", "-v3k", "-y", "-idq", "set.kez", "data/*"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "hl.bin")) << r.out;
  RunResult t = dir.Run({"t", "set.part1.kez"});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
  EXPECT_FALSE(Has(t.out, "hl.bin")) << t.out;
  EXPECT_TRUE(Has(t.out, "r2.bin")) << t.out;
}

// An archive of content under the name is updated whole, whatever -v
// says: no volume is made, so files named like its volumes are the user's
// own and are archived like any other.
TEST(LongNamesE2E, FilesNamedLikeVolumesOfAWholeArchiveAreArchived) {
  const std::vector<std::string> masks[] = {{"arc.part1.kez", "arc.part2.kez"}, {"-r", "*.kez"}};
  for (const std::vector<std::string>& mask : masks) {
    SCOPED_TRACE(mask[0]);
    TempDir dir;
    dir.Write("a.txt", "a");
    ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt"}).exitCode, 0);
    dir.Write("arc.part1.kez", "user data");
    dir.Write("arc.part2.kez", "more");
    std::vector<std::string> args = {"a", "-v3k", "-y", "arc.kez"};
    args.insert(args.end(), mask.begin(), mask.end());
    RunResult r = dir.Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> names = StoredNames(dir, "arc.kez");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "arc.part1.kez", "arc.part2.kez"}));
    EXPECT_EQ(dir.Read("arc.part1.kez"), "user data");
  }
}

// An entry whose destination is the archive being read: under -o- it is
// left unwritten like any existing file, with no error; told to overwrite,
// the run refuses. The archive stays as it was in every case.
TEST(LongNamesE2E, AnEntryOverTheOpenArchive) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ASSERT_EQ(dir.Run({"a", "self.kez", "a.txt"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"a", "copy.kez", "a.txt"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"a", "self.kez", "copy.kez"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"rn", "self.kez", "copy.kez", "self.kez"}).exitCode, 0);
  std::string before = dir.Read("self.kez");
  struct Case {
    const char* mode;
    int exitCode;
  } cases[] = {{"-o-", 0}, {"-o+", 9}, {"-y", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(unlink((dir / "a.txt").c_str()), 0);
    RunResult r = dir.Run({"e", c.mode, "self.kez"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(Has(r.err, "Cannot create self.kez"), c.exitCode != 0) << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "a");
    EXPECT_EQ(dir.Read("self.kez"), before);
  }
}


// d that empties an archive named through a link erases the archive the
// link points to, as every rewrite acts there; the link is left.
TEST(LongNamesE2E, EmptyingAnArchiveThroughALinkErasesItsTarget) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.MakeDir("store");
  ASSERT_EQ(dir.Run({"a", "store/real.kez", "a.txt"}).exitCode, 0);
  ASSERT_EQ(symlink("store/real.kez", (dir / "link.kez").c_str()), 0);
  RunResult r = dir.Run({"d", "link.kez", "a.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Erasing empty archive link.kez")) << r.out;
  EXPECT_FALSE(dir.Exists("store/real.kez"));
  struct stat st;
  ASSERT_EQ(lstat((dir / "link.kez").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}


// A set of three volumes (names s.part1.kez to s.part3.kez).
void MakeSmallSet(const TempDir& dir) {
  dir.Write("r1.bin", e2e::RandomBytes(5000, 1));
  dir.Write("r2.bin", e2e::RandomBytes(5000, 2));
  ASSERT_EQ(dir.Run({"a", "-v3k", "-idq", "s.kez", "r1.bin", "r2.bin"}).exitCode, 0);
  ASSERT_TRUE(dir.Exists("s.part3.kez"));
  ASSERT_EQ(unlink((dir / "r1.bin").c_str()), 0);
  ASSERT_EQ(unlink((dir / "r2.bin").c_str()), 0);
}

// The volume after one whose name has 1023 characters would need 1024: the
// reading stops there with "Path too long" instead of reading the same
// volume for ever.
TEST(LongNamesE2E, ANextVolumeNameThatCannotGrowEndsTheSet) {
  TempDir dir;
  MakeSmallSet(dir);
  std::string folder = FolderOfLength(1011, 'v');
  dir.MakeDir(folder);
  // s.part9.kez there is 1023 characters long; s.part10.kez would be 1024.
  ASSERT_EQ(rename((dir / "s.part1.kez").c_str(), (dir / (folder + "/s.part9.kez")).c_str()), 0);
  for (const char* command : {"t", "x"}) {
    SCOPED_TRACE(command);
    RunResult r = dir.Run({command, "-o+", folder + "/s.part9.kez", "out/"});
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "\n" + folder + "/s.part10.kez\nERROR: Path too long\n")) << r.err;
  }
  EXPECT_FALSE(dir.Exists("out/r1.bin"));
}

// A set of eleven volumes with its recovery volume, moved into a folder
// where the names of volumes 1 to 9 take 1023 characters and those of 10
// and 11 would need 1024: neither rv nor rc may name a volume by another
// volume's name or by a cut one, so both stop at "Path too long" and change
// nothing.
TEST(LongNamesE2E, RecoveryVolumesNeverStepToAWrongVolumeName) {
  TempDir dir;
  dir.Write("r.bin", e2e::RandomBytes(20000, 3));
  ASSERT_EQ(dir.Run({"a", "-v2k", "-m0", "-idq", "s.kez", "r.bin"}).exitCode, 0);
  ASSERT_TRUE(dir.Exists("s.part11.kez"));
  ASSERT_FALSE(dir.Exists("s.part12.kez"));
  ASSERT_EQ(dir.Run({"rv1", "-idq", "s.part01.kez"}).exitCode, 0);
  std::string folder = FolderOfLength(1011, 'w');
  dir.MakeDir(folder);
  auto moveTo = [&](const std::string& from, const std::string& to) {
    ASSERT_EQ(rename((dir / from).c_str(), (dir / (folder + "/" + to)).c_str()), 0) << from;
  };
  for (int k = 1; k <= 11; k++) {
    char from[32], to[32];
    std::snprintf(from, sizeof from, "s.part%02d.kez", k);
    std::snprintf(to, sizeof to, "s.part%d.kez", k);
    moveTo(from, to);
  }
  moveTo("s.part01.rev", "s.part1.rev");
  const std::string first = folder + "/s.part1.kez";
  const std::string tooLong = "\n" + folder + "/s.part10.kez\nERROR: Path too long\n";

  std::string before = dir.Read(folder + "/s.part1.rev");
  RunResult rv = dir.Run({"rv1", "-y", "-idq", first});
  EXPECT_NE(rv.exitCode, 0) << rv.out << rv.err;
  EXPECT_TRUE(Has(rv.err, tooLong)) << rv.err;
  EXPECT_TRUE(dir.Read(folder + "/s.part1.rev") == before);

  ASSERT_EQ(unlink((dir / (folder + "/s.part3.kez")).c_str()), 0);
  std::vector<std::string> listed = dir.List();
  RunResult rc = dir.Run({"rc", "-y", "-idq", first});
  EXPECT_NE(rc.exitCode, 0) << rc.out << rc.err;
  EXPECT_TRUE(Has(rc.err, tooLong)) << rc.err;
  EXPECT_TRUE(dir.List() == listed);
}

// A recovery volume is named whole or not made: the old-scheme set s.kez,
// s.k00, ... takes "s1.rev", one character longer than its first volume's
// name, and at 1023 characters that was cut to "s1.re", no name rc looks for.
TEST(LongNamesE2E, ARecoveryVolumeNameIsNeverCut) {
  TempDir dir;
  std::string folder = FolderOfLength(1017, 'o');
  dir.MakeDir(folder);
  dir.Write("r.bin", e2e::RandomBytes(7000, 6));
  ASSERT_EQ(dir.Run({"a", "-vn", "-v3k", "-m0", "-idq", folder + "/s.kez", "r.bin"}).exitCode, 0);
  ASSERT_TRUE(dir.Exists(folder + "/s.k00"));
  std::vector<std::string> listed = dir.List();
  RunResult r = dir.Run({"rv1", "-y", folder + "/s.kez"});
  EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "\n" + folder + "/s1.rev\nERROR: Path too long\n")) << r.err;
  EXPECT_TRUE(dir.List() == listed);
}

// A damaged volume is set aside as "<volume>.bad" under its whole name or
// not at all: in a folder where that passes 1023 characters, rc says so and
// every file of the set stays as it was. Cut, it was "<volume>.b".
TEST(LongNamesE2E, ADamagedVolumeIsNeverSetAsideUnderACutName) {
  TempDir dir;
  std::string folder = FolderOfLength(1009, 'b');
  dir.MakeDir(folder);
  dir.Write("r.bin", e2e::RandomBytes(7000, 5));
  ASSERT_EQ(dir.Run({"a", "-v3k", "-m0", "-idq", folder + "/s.kez", "r.bin"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"rv1", "-idq", folder + "/s.part1.kez"}).exitCode, 0);
  std::string damaged = dir.Read(folder + "/s.part2.kez");
  damaged[500] ^= 0x55;
  dir.Write(folder + "/s.part2.kez", damaged);
  std::vector<std::string> listed = dir.List();
  RunResult r = dir.Run({"rc", "-y", folder + "/s.part1.kez"});
  EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "\n" + folder + "/s.part2.kez.bad\nERROR: Path too long\n")) << r.err;
  EXPECT_TRUE(dir.List() == listed);
  EXPECT_TRUE(dir.Read(folder + "/s.part2.kez") == damaged);
}

// A FIFO standing where the next volume would be is never opened: every
// command that reads on, or reads the headers ahead, stops there with the
// message a named archive gets.
TEST(LongNamesE2E, ANextVolumeMustBeARegularFile) {
  TempDir dir;
  MakeSmallSet(dir);
  ASSERT_EQ(unlink((dir / "s.part2.kez").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "s.part2.kez").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    bool readsOn;  // goes on into the next volume and fails there
  } cases[] = {
      {{"t", "s.part1.kez"}, true},        {{"x", "s.part1.kez", "out/"}, true},
      {{"l", "s.part1.kez"}, false},       {{"l", "s.part1.kez", "r2.bin"}, false},
      {{"d", "s.part1.kez", "r2.bin"}, false}, {{"rv1", "s.part1.kez"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    RunResult r = dir.Run(c.args);
    if (c.readsOn) {
      EXPECT_NE(r.exitCode, 0) << r.out << r.err;
      EXPECT_TRUE(Has(r.out, "\ns.part2.kez is not a regular file, skipped")) << r.out;
    }
  }
  // A listing told to follow the set (-v) says why it ends there; like a
  // missing volume, that ends the listing without an exit code.
  for (const char* command : {"l", "lb", "v"}) {
    SCOPED_TRACE(command);
    RunResult r = dir.Run({command, "-v", "s.part1.kez"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\ns.part2.kez is not a regular file, skipped")) << r.out;
  }
  EXPECT_FALSE(dir.Exists("out/r1.bin"));
  EXPECT_FALSE(dir.Exists("s.part1.rev"));
  // Nor is one named like a recovery volume read: rc passes over it.
  ASSERT_EQ(mkfifo((dir / "s.part1.rev").c_str(), 0600), 0);
  RunResult rc = dir.Run({"rc", "s.part1.kez"});
  EXPECT_TRUE(Has(rc.out, "\ns.part1.rev is not a regular file, skipped")) << rc.out << rc.err;
  // Named as the archive itself, the FIFO gets the same message.
  RunResult named = dir.Run({"d", "s.part2.kez", "r2.bin"});
  EXPECT_NE(named.exitCode, 0);
  EXPECT_TRUE(Has(named.out, "\ns.part2.kez is not a regular file, skipped")) << named.out << named.err;
}

}  // namespace
