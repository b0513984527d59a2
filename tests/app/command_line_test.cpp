/*
 * Tests how a command line is parsed and how the resulting options select archive entries and file
 * names. The fixture tests feed arguments through Take inside a temporary current directory,
 * because some results depend on which names exist on disk. The remaining tests set up a
 * CommandLine directly or through ApplySwitch, or pass raw arguments, and the selection tests ask
 * about invented entries from MakeEntry, with no archive involved. MatchFileArgs answers with the
 * number of the mask that took the entry, counted from 1, or 0 when the entry is not selected.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "base/name_list.h"
#include "format/block_format.h"
#include "format/entry_selection.h"

namespace {

std::vector<std::string> Items(NameList* list) {
  std::vector<std::string> items;
  list->ResetCursor();
  for (const char* name = list->NextName(); name != nullptr; name = list->NextName()) items.push_back(name);
  return items;
}

// Runs each test in a fresh directory so that names looked up on disk are
// under the test's control.
class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/kez_cmdline_XXXXXX";
    // mkdtemp fills in the X characters in place, so the template must be a writable array and
    // dir_ is copied only afterwards.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
    ASSERT_EQ(getcwd(oldDir_, sizeof(oldDir_)), oldDir_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // ErrState is shared by the whole program, so an error left by an earlier test is cleared
    // here.
    ErrState.Clear();
  }
  void TearDown() override {
    // The working directory goes back before the removal, so that the process does not stay in a
    // deleted directory and the next SetUp can ask for its path.
    ASSERT_EQ(chdir(oldDir_), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  static void WriteFile(const char* name, const char* text) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  // Feeds the arguments in order without wide forms, then completes parsing, so a test sees the
  // settled options and not those half way through.
  static void Take(CommandLine& cmd, const std::vector<const char*>& args) {
    for (const char* a : args) cmd.TakeArgument(a, nullptr);
    cmd.CompleteParsing();
  }

  std::string dir_;
  char oldDir_[4096];
};

// With x and e the last name is a destination when it ends in a slash or colon or is an existing
// directory, which then gains a backslash; with a, l and t the table expects a mask instead. Where
// no mask is given, "*" stands in. Commands are capitalised, but in iFind=MixedCase only the first
// letter changes.
TEST_F(CommandLineTest, CommandArchiveAndDestinationArguments) {
  mkdir("existingdir", 0755);
  const struct {
    std::vector<const char*> args;
    const char* command;
    const char* destination;
    std::vector<std::string> masks;
  } cases[] = {
      {{"x", "arc.kez", "dest\\"}, "X", "dest\\", {"*"}},
      {{"x", "arc.kez", "dest/"}, "X", "dest/", {"*"}},
      {{"e", "arc.kez", "c:"}, "E", "c:", {"*"}},
      {{"a", "arc.kez", "dir\\"}, "A", "", {"dir\\"}},
      {{"x", "arc.kez", "existingdir"}, "X", "existingdir\\", {"*"}},
      {{"l", "arc.kez", "existingdir"}, "L", "", {"existingdir"}},
      {{"x", "arc.kez", "a.txt", "b\\*"}, "X", "", {"a.txt", "b\\*"}},
      {{"t", "arc.kez", "name"}, "T", "", {"name"}},
      {{"a", "arc.kez", "@*.txt"}, "A", "", {"@*.txt"}},
      {{"vt", "arc.kez"}, "VT", "", {"*"}},
      {{"iFind=MixedCase", "arc.kez"}, "IFind=MixedCase", "", {"*"}},
      {{"x", "--", "-y.kez"}, "X", "", {"*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]) + " " + c.args.back());
    CommandLine cmd;
    Take(cmd, c.args);
    EXPECT_STREQ(cmd.CommandText, c.command);
    EXPECT_STREQ(cmd.DestinationPath, c.destination);
    EXPECT_EQ(Items(cmd.FileMasks), c.masks);
  }
}

TEST_F(CommandLineTest, DoubleHyphenMakesLaterSwitchWordsNames) {
  CommandLine cmd;
  Take(cmd, {"-y", "x", "--", "-y.kez", "-t"});
  EXPECT_TRUE(cmd.SwitchesEnded);
  EXPECT_STREQ(cmd.ArchiveName, "-y.kez");
  EXPECT_EQ(Items(cmd.FileMasks), std::vector<std::string>{"-t"});
  EXPECT_TRUE(cmd.AssumeYes);
}

TEST_F(CommandLineTest, ListFileArgumentUnlessSuchANameExists) {
  // Covers a plain line, a quoted name with a space, a line that is only a comment and a comment
  // after a name, which must leave no trailing space on three.txt.
  WriteFile("list.txt", "one.txt\n\"two words.txt\"\n// a comment\nthree.txt // trailing\n");
  CommandLine cmd;
  Take(cmd, {"a", "arc.kez", "@list.txt"});
  EXPECT_TRUE(cmd.ListFileRead);
  EXPECT_EQ(Items(cmd.FileMasks), (std::vector<std::string>{"one.txt", "two words.txt", "three.txt"}));

  // A file really named @list.txt now exists, so the same argument is taken as a mask and list.txt
  // is not read.
  WriteFile("@list.txt", "");
  CommandLine named;
  Take(named, {"a", "arc.kez", "@list.txt"});
  EXPECT_FALSE(named.ListFileRead);
  EXPECT_EQ(Items(named.FileMasks), std::vector<std::string>{"@list.txt"});
}

TEST_F(CommandLineTest, MissingListFileEndsTheRunWithCode6) {
  CommandLine cmd;
  testing::internal::CaptureStderr();
  int code = -1;
  // The end of the run reaches the test as a thrown int. The code starts at -1, so parsing that
  // wrongly succeeds fails the check below, and the captured text is fetched on either path.
  try {
    Take(cmd, {"a", "arc.kez", "@missing.lst"});
  } catch (int thrown) {
    code = thrown;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kExitOpen);
  EXPECT_NE(err.find("Cannot open missing.lst"), std::string::npos) << err;
}

TEST_F(CommandLineTest, CompletionSettlesDefaults) {
  CommandLine extract;
  Take(extract, {"-t", "x", "arc.kez"});
  // A -t given with x is dropped, while the same switch with a is kept, as shown next.
  EXPECT_FALSE(extract.TestAfter);
  EXPECT_FALSE(extract.BareOutput);

  CommandLine update;
  Take(update, {"-t", "a", "arc.kez", "f.txt"});
  EXPECT_TRUE(update.TestAfter);
  EXPECT_EQ(Items(update.FileMasks), std::vector<std::string>{"f.txt"});

  for (const char* bare : {"lb", "vb", "LB"}) {
    CommandLine cmd;
    Take(cmd, {bare, "arc.kez"});
    EXPECT_TRUE(cmd.BareOutput) << bare;
  }
  CommandLine technical;
  Take(technical, {"lt", "arc.kez"});
  EXPECT_FALSE(technical.BareOutput);
}

TEST_F(CommandLineTest, SfxModuleIsFoundBesideTheProgramUnlessPresentHere) {
  CommandLine missing;
  Take(missing, {"sMyMod.sfx", "arc.kez"});
  EXPECT_STREQ(missing.CommandText, "SMyMod.sfx");
  // The directory in front is not known to the test, so only a backslash followed by the module
  // name is checked.
  const char* name = strrchr(missing.SfxModule, '\\');
  ASSERT_NE(name, nullptr) << missing.SfxModule;
  EXPECT_STREQ(name + 1, "MyMod.sfx");

  WriteFile("MyMod.sfx", "");
  CommandLine present;
  Take(present, {"sMyMod.sfx", "arc.kez"});
  EXPECT_STREQ(present.SfxModule, "MyMod.sfx");

  CommandLine withPath;
  Take(withPath, {"-sfxdir\\x.sfx", "a", "arc.kez"});
  EXPECT_STREQ(withPath.SfxModule, "dir\\x.sfx");
}

// The raw arguments are searched in any case and even after a double hyphen; without the closing
// minus, -cfg leaves the configuration on.
TEST(ConfigAllowedTest, AnyCfgMinusArgumentSkipsTheConfiguration) {
  const struct {
    std::vector<const char*> argv;
    bool allowed;
  } cases[] = {
      {{"kez32"}, true},
      {{"kez32", "x", "arc.kez"}, true},
      {{"kez32", "-cfg-", "x"}, false},
      {{"kez32", "x", "--", "-CFG-"}, false},
      {{"kez32", "-cfg"}, true},
      {{"kez32", "/cfg-"}, true},  // a path on this host
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandLine::ConfigAllowed(static_cast<int>(c.argv.size()), c.argv.data()), c.allowed)
        << c.argv.back();
  }
}

// File selection over archive entries.
EntryHead MakeEntry(const char* name) {
  EntryHead entry;
  snprintf(entry.Name, sizeof(entry.Name), "%s", name);
  // A fixed moment, which the time limit test steps one second away from.
  entry.ModifiedTime.SetFromUnixTime(1100000000);
  return entry;
}

// The same entry with its name also in the wide form.
EntryHead WithWideName(EntryHead entry) {
  for (int i = 0; entry.Name[i] != 0; i++) entry.WideName[i] = static_cast<unsigned char>(entry.Name[i]);
  entry.Flags |= EntryFlag::WideName;
  return entry;
}

TEST(MatchFileArgsTest, MasksExclusionsAndExactness) {
  CommandLine cmd;
  cmd.FileMasks->Add("*.txt");
  cmd.FileMasks->Add("doc\\*");
  cmd.FileMasks->Add("Exact.Bin");
  bool exact = true;
  // The entry fits the second mask only, hence 2; it fits by wildcard, so it does not count as
  // named exactly.
  EXPECT_EQ(MatchFileArgs(&cmd, MakeEntry("doc\\a.bin"), &exact, PathMode::Subtree), 2);
  EXPECT_FALSE(exact);
  EXPECT_EQ(MatchFileArgs(&cmd, MakeEntry("b.txt"), &exact, PathMode::Subtree), 1);
  EXPECT_EQ(MatchFileArgs(&cmd, MakeEntry("other.dat"), &exact, PathMode::Subtree), 0);

  // An exclusion given later still wins: b.txt, taken by mask 1 before, now gets 0, while an entry
  // it does not cover keeps its number.
  cmd.ApplySwitch("x*.txt");
  EXPECT_EQ(MatchFileArgs(&cmd, MakeEntry("b.txt"), nullptr, PathMode::Subtree), 0);
  EXPECT_EQ(MatchFileArgs(&cmd, MakeEntry("doc\\a.bin"), nullptr, PathMode::Subtree), 2);
}

// An entry is named exactly when the mask, with '/' read as '\', equals its
// name case included; a case-only match still selects, but not exactly.
TEST(MatchFileArgsTest, ExactlyNamedEntries) {
  struct Case {
    const char* mask;
    const char* name;
    bool exact;
  } cases[] = {
      {"Exact.Bin", "Exact.Bin", true},
      {"Exact.Bin", "exact.bin", false},
      {"s/sub/f05.txt", "s\\sub\\f05.txt", true},
      {"s\\f05.txt", "s\\f05.txt", true},
      {"s/F05.txt", "s\\f05.txt", false},
  };
  for (const Case& c : cases) {
    CommandLine cmd;
    cmd.FileMasks->Add(c.mask);
    // Starts as the opposite of the expected answer, so a call that leaves it unset fails.
    bool exact = !c.exact;
    EXPECT_EQ(MatchFileArgs(&cmd, MakeEntry(c.name), &exact, PathMode::Subtree), 1) << c.mask;
    EXPECT_EQ(exact, c.exact) << c.mask << " " << c.name;
    EntryHead wide = WithWideName(MakeEntry(c.name));
    exact = !c.exact;
    EXPECT_EQ(MatchFileArgs(&cmd, wide, &exact, PathMode::Subtree), 1) << c.mask;
    EXPECT_EQ(exact, c.exact) << "wide " << c.mask;
  }
}

// Once the archive is known to hold an entry a mask names exactly (or one in
// the folder it names so), the mask takes no entry it matches only in another
// case; the later "*" shows which mask took the entry.
TEST(MatchFileArgsTest, AnArchivedExactNameKeepsCaseOnlyMatchesOut) {
  struct Case {
    const char* mask;
    const char* archived;
    const char* entry;
    // 1 when the first mask still takes the entry, 2 when that mask is held back and the entry
    // falls through to "*".
    int32_t number;
  } cases[] = {
      {"d/a.txt", "d\\a.txt", "d\\a.txt", 1},
      {"d/a.txt", "d\\a.txt", "d\\A.txt", 2},
      {"d\\a.txt", "d/a.txt", "D\\a.txt", 2},  // '/' and '\' are one on both sides
      {"d", "d\\a.txt", "d\\sub\\c.txt", 1},
      {"d", "d\\a.txt", "D\\c.txt", 2},
      {"d", "d", "D", 2},
      {"d/", "d\\a.txt", "D\\c.txt", 2},
      {"d", "dd\\a.txt", "D\\c.txt", 1},        // not in folder d: nothing noted
      {"d/A.TXT", "d\\a.txt", "d\\A.txt", 1},   // archived in no case as typed
      {"d/*.txt", "d\\a.txt", "D\\A.txt", 2},   // the folder of a wildcard mask as typed
      {"d/*.txt", "d\\a.txt", "d\\sub\\A.TXT", 1},
      {"d*/*.txt", "d\\a.txt", "D\\A.txt", 1},  // a wildcard folder ignores case
      {"*.txt", "d\\a.txt", "D\\A.txt", 1},
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      CommandLine cmd;
      cmd.FileMasks->Add(c.mask);
      cmd.FileMasks->Add("*");
      EntryHead archived = MakeEntry(c.archived);
      NoteArchivedName(&cmd, wide ? WithWideName(archived) : archived);
      EntryHead entry = MakeEntry(c.entry);
      EXPECT_EQ(MatchFileArgs(&cmd, wide ? WithWideName(entry) : entry, nullptr, PathMode::Subtree), c.number)
          << c.mask << " " << c.entry << (wide ? " wide" : "");
      // With the notes forgotten, case no longer holds anything back, and every row goes to the
      // first mask again.
      ForgetArchivedNames(&cmd);
      EXPECT_EQ(MatchFileArgs(&cmd, entry, nullptr, PathMode::Subtree), 1) << c.mask << " " << c.entry;
    }
  }
}

// The names of the archive are read only for an entry a mask matches other
// than exactly (one without wildcards, or the folder of one whose wildcards
// lie in its name part), once, and the masks after it are still tried.
TEST(MatchFileArgsTest, ArchivedNamesAreReadOnlyForACaseOnlyMatch) {
  // Takes the place of the archive: when asked, it notes a single archived name and counts the
  // asking.
  struct Reader : ArchivedNameReader {
    const char* archived = nullptr;
    int calls = 0;
    void NoteArchivedNames(CommandOptions* options) override {
      calls++;
      NoteArchivedName(options, MakeEntry(archived));
    }
  };
  struct Case {
    const char* mask;
    std::vector<const char*> exclusions;
    const char* archived;
    const char* entry;
    int32_t number;
    bool read;
  } cases[] = {
      {"d/a.txt", {}, "d\\A.txt", "d\\a.txt", 1, false},
      {"d/*.txt", {}, "D\\a.txt", "D\\A.TXT", 1, true},  // no folder archived as typed
      {"d/*.txt", {}, "d\\a.txt", "D\\A.TXT", 2, true},
      {"d/*.txt", {}, "d\\a.txt", "d\\sub\\A.TXT", 1, false},
      {"*/a.txt", {}, "d\\a.txt", "D\\A.TXT", 1, false},
      {"d/a.txt", {}, "d\\a.txt", "other", 2, false},
      {"d/A.TXT", {}, "d\\a.txt", "d\\a.txt", 1, true},  // archived in no case as typed
      {"d/A.txt", {}, "d\\A.txt", "d\\a.txt", 2, true},
      {"*", {"d/a.txt"}, "d\\a.txt", "d\\A.txt", 1, true},
      {"*", {"d/a.txt"}, "d\\A.txt", "d\\A.txt", 0, true},
      {"*", {"d/a.txt", "d/A.txt"}, "d\\a.txt", "d\\A.txt", 0, true},
      {"*", {"d/*.txt"}, "D\\a.txt", "D\\A.TXT", 0, true},
      {"*", {"d/*.txt"}, "d\\a.txt", "D\\A.TXT", 1, true},
      {"*", {"d/*.txt"}, "d\\a.txt", "d\\A.TXT", 0, false},
  };
  for (const Case& c : cases) {
    CommandLine cmd;
    cmd.FileMasks->Add(c.mask);
    cmd.FileMasks->Add("*");
    for (const char* exclusion : c.exclusions) cmd.Exclusions->Add(exclusion);
    Reader reader;
    reader.archived = c.archived;
    cmd.PendingNameReader = &reader;
    std::string label = std::string(c.mask) + " " + c.entry;
    EXPECT_EQ(MatchFileArgs(&cmd, MakeEntry(c.entry), nullptr, PathMode::Subtree), c.number) << label;
    EXPECT_EQ(reader.calls, c.read ? 1 : 0) << label;
    // Asking again for the same entry must not read the names a second time.
    MatchFileArgs(&cmd, MakeEntry(c.entry), nullptr, PathMode::Subtree);
    EXPECT_LE(reader.calls, 1) << label;
  }
}

TEST(MatchFileArgsTest, WideNamesAreComparedWide) {
  CommandLine cmd;
  cmd.FileMasks->Add("*.txt");
  EntryHead entry = MakeEntry("x.txt");
  const char16_t wide[] = u"\u00e9t\u00e9.txt";
  memcpy(entry.WideName, wide, sizeof(wide));
  entry.Flags |= EntryFlag::WideName;
  EXPECT_EQ(MatchFileArgs(&cmd, entry, nullptr, PathMode::Subtree), 1);
}

TEST(MatchFileArgsTest, UnterminatedNamesNeverMatch) {
  CommandLine cmd;
  cmd.FileMasks->Add("*");
  EntryHead entry;
  // Fills the array to its last byte with no closing zero; then not even "*" may match.
  memset(entry.Name, 'a', sizeof(entry.Name));
  EXPECT_EQ(MatchFileArgs(&cmd, entry, nullptr, PathMode::Subtree), 0);
}

TEST(MatchFileArgsTest, TimeLimitsAreStrict) {
  CommandLine cmd;
  cmd.FileMasks->Add("*");
  EntryHead entry = MakeEntry("f");
  // A limit equal to the entry's own time leaves it out; one second earlier is taken. TimeAfter
  // mirrors this below.
  cmd.TimeBefore = entry.ModifiedTime;
  EXPECT_EQ(MatchFileArgs(&cmd, entry, nullptr, PathMode::Subtree), 0);
  entry.ModifiedTime.SetFromUnixTime(1100000000 - 1);
  EXPECT_EQ(MatchFileArgs(&cmd, entry, nullptr, PathMode::Subtree), 1);

  CommandLine after;
  after.FileMasks->Add("*");
  EntryHead later = MakeEntry("f");
  after.TimeAfter = later.ModifiedTime;
  EXPECT_EQ(MatchFileArgs(&after, later, nullptr, PathMode::Subtree), 0);
  later.ModifiedTime.SetFromUnixTime(1100000000 + 1);
  EXPECT_EQ(MatchFileArgs(&after, later, nullptr, PathMode::Subtree), 1);
}

TEST(StoreOnlyTest, MasksMatchNamePartsOnly) {
  CommandLine cmd;
  cmd.ApplySwitch("ms");
  EXPECT_TRUE(cmd.IsStoreOnlyName("dir\\photo.JPG"));
  EXPECT_TRUE(cmd.IsStoreOnlyName("a.kez"));
  EXPECT_FALSE(cmd.IsStoreOnlyName("notes.txt"));
}

// The update's file search checks full-path masks against the full path of
// a found name, however the name was typed; other checks see the name only.
TEST(ExcludedNameTest, FullPathMasksMeetFoundNames) {
  // The masks are built from the current directory, because the names in the table are relative
  // and are resolved against it.
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  struct Case {
    std::string mask;
    const char* name;
    bool excluded;
  } cases[] = {
      {here + "/s/f05.txt", "s/f05.txt", true},
      {here + "/s/f05.txt", "./s/f05.txt", true},
      {here + "/s/f05.txt", "s\\f05.txt", true},
      {here + "/s/f05.txt", "s/f06.txt", false},
      {here + "/s/sub", "s\\sub\\g.txt", true},
      {here + "/s/sub", "s\\subway.txt", false},
      {here + "/*/g.txt", "s/sub/g.txt", true},
      {"/elsewhere/s/f05.txt", "s/f05.txt", false},
  };
  for (const Case& c : cases) {
    CommandLine cmd;
    cmd.ApplySwitch(("x" + c.mask).c_str());
    // The second argument asks for the full path comparison; without it no row is excluded.
    EXPECT_EQ(cmd.IsExcludedName(c.name, true), c.excluded) << c.mask << " " << c.name;
    EXPECT_FALSE(cmd.IsExcludedName(c.name, false)) << c.mask << " " << c.name;
  }
}

TEST(ExcludedNameTest, UnsafePrefixesDoNotHideAName) {
  CommandLine cmd;
  cmd.ApplySwitch("xsecret.txt");
  EXPECT_TRUE(cmd.IsExcludedName("secret.txt", false));
  EXPECT_TRUE(cmd.IsExcludedName("..\\secret.txt", false));
  EXPECT_FALSE(cmd.IsExcludedName("public.txt", false));
}

}  // namespace
