/*
 * Checks how the list of files to add is named, freed of duplicates, ordered and searched. Most
 * tests add entries, call RebuildNames, which points them at the list's own copies of the names
 * and also sorts and drops duplicates, and then run one further sort and compare the sequence as
 * text. SortForSolid goes back to the order of finding through the number Add gave each entry, so
 * the earlier sort by name does not show in its result.
 */
#include "update/add_file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/options.h"

namespace {

// Builds a find as a new file; attributes 0x10 make it a directory instead. Add sets the Order
// field itself, so it stays zero here.
AddFileEntry Found(const char* name, uint64_t size = 0, uint32_t attributes = 0x20) {
  AddFileEntry e = {};
  e.Name = name;
  e.Size = size;
  e.Attributes = attributes;
  e.State = AddNew;
  return e;
}

// Turns the list into comparable text: "-" marks a dropped entry, and "@" with the archived
// position stands for one without a name. A dropped entry must have a name, as it is joined to the
// dash unchecked.
std::vector<std::string> Order(AddFileList& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.Count; ++i) {
    const AddFileEntry& e = list.At(i);
    names.push_back(e.State == Dropped ? std::string("-") + e.Name : e.Name ? e.Name : "@" + std::to_string(e.ArchivedPosition));
  }
  return names;
}

TEST(AddFileList, DuplicateFindsKeepTheFirstAddedAndCaseMakesAnotherFile) {
  CommandOptions options;
  AddFileList list(&options);
  list.Add(Found("dir\\A.txt"));
  list.Add(Found("b.txt"));
  list.Add(Found("DIR\\a.TXT"));  // another file on this host
  list.Add(Found("dir\\A.txt"));  // the first one, found again
  list.RebuildNames();
  // Stored names are compared byte by byte here, so the capital D sorts before b and d. Dropping
  // only changes the state; the entry stays in the list and is counted.
  EXPECT_EQ(Order(list), (std::vector<std::string>{"DIR\\a.TXT", "b.txt", "dir\\A.txt", "-dir\\A.txt"}));
}

TEST(AddFileList, FindsGoByStoredNameThenFullPathThenFindOrder) {
  // Without paths (-ep) the names tie; the full path orders them and tells
  // a second spelling of one file from another file.
  CommandOptions options;
  options.ExcludePaths = 2;
  AddFileList list(&options);
  for (const char* name : {"b/x.txt", "a/y.txt", "./b/x.txt", "c/x.txt", "a/x.txt", "B/x.txt", "b/./x.txt"}) {
    list.Add(Found(name));
  }
  list.RebuildNames();
  // Six entries tie on x.txt and are ordered by full path, while y.txt follows as a later stored
  // name. The three spellings of b/x.txt share one full path, so they stand in the order found,
  // and the first survives.
  EXPECT_EQ(Order(list), (std::vector<std::string>{"B/x.txt", "a/x.txt", "b/x.txt", "-./b/x.txt", "-b/./x.txt",
                                                   "c/x.txt", "a/y.txt"}));
}

TEST(AddFileList, SolidOrderGoesByGroupExtensionNameAndSize) {
  CommandOptions options;
  AddFileList list(&options);
  list.Add(Found("z\\b.txt", 5));
  list.Add(Found("a.tar.gz", 1));
  list.Add(Found("noext", 9));
  list.Add(Found("y\\b.txt", 3));
  list.Add(Found("a.txt", 100));
  list.Add(Found("x\\b.txt", 3));
  list.RebuildNames();
  list.SortForSolid(false, true);  // not solid: the order found
  EXPECT_EQ(Order(list), (std::vector<std::string>{"z\\b.txt", "a.tar.gz", "noext", "y\\b.txt", "a.txt", "x\\b.txt"}));
  // Solid, and no order file beside the program: no extension first, then
  // the extension (gz before txt), the name part, the size, the whole name.
  list.SortForSolid(true, true);
  // The name part is compared before the size, so a.txt with 100 bytes precedes the b.txt files.
  // Of those, x and y tie at 3 bytes and go by whole name, and z with 5 bytes comes last.
  EXPECT_EQ(Order(list), (std::vector<std::string>{"noext", "a.tar.gz", "a.txt", "x\\b.txt", "y\\b.txt", "z\\b.txt"}));
}

TEST(AddFileList, ArchivedEntriesFirstDroppedLastAndContentsBeforeTheirDirectory) {
  CommandOptions options;
  AddFileList list(&options);
  list.Add(Found("docs", 0, 0x10));
  list.Add(Found("docs\\a.txt", 4));
  list.Add(Found("gone.txt"));
  list.RebuildNames();
  for (int32_t i = 0; i < list.Count; ++i)
    if (std::string(list.At(i).Name) == "gone.txt") list.At(i).State = Dropped;
  // Nameless entries are added after RebuildNames, because it hands out stored names by position
  // and Add stores none for these.
  AddFileEntry kept = {};
  kept.State = KeepArchived;
  kept.ArchivedPosition = 200;
  list.Add(kept);
  // The lower position is added second, so the expected order can only come from sorting by
  // ArchivedPosition.
  kept.ArchivedPosition = 100;
  kept.State = CopyBlock;
  list.Add(kept);
  list.SortForSolid(false, true);
  EXPECT_EQ(Order(list), (std::vector<std::string>{"@100", "@200", "docs\\a.txt", "docs", "-gone.txt"}));
}

TEST(AddFileList, NestedDirectoriesFollowAllTheirContents) {
  CommandOptions options;
  AddFileList list(&options);
  list.Add(Found("a", 0, 0x10));
  list.Add(Found("a\\b", 0, 0x10));
  list.Add(Found("a\\b\\c.txt", 1));
  list.Add(Found("a\\d.txt", 1));
  list.Add(Found("ab.txt", 1));  // a name that only begins like the folder
  list.RebuildNames();
  list.SortForSolid(false, true);
  // In the order found, a is 0, a\b is 1, c.txt is 2 and d.txt is 3. Each directory takes the
  // position of its last content, so a\b moves to 2 and a to 3, and on a tie the content goes
  // first.
  EXPECT_EQ(Order(list), (std::vector<std::string>{"a\\b\\c.txt", "a\\b", "a\\d.txt", "a", "ab.txt"}));
}

// One order file and the group it must give a name. The group is the index of the winning line,
// with comments and "$default" counted, so "*.c" on the third line gives 2.
struct GroupCase {
  std::vector<const char*> lines;
  const char* name;
  int32_t group;
};

TEST(AddFileList, OrderFileGroups) {
  const GroupCase cases[] = {
      {{"read*", "readme.txt"}, "readme.txt", 1},    // the later line is at least as specific
      {{"readme.txt", "read*"}, "readme.txt", 0},    // the earlier, more specific line stays
      {{"readme.txt", "read*"}, "readmore.txt", 1},
      {{"readme.txt", "*.txt"}, "readme.txt", 1},    // an equal extension line always wins
      {{"*.t?t"}, "a.txt", 0},                        // a wildcard after "*." makes it a mask
      {{"*.t?t"}, "a.doc", 30000},                    // no line: the default group
      {{"; comment", "$default", "*.c"}, "x.h", 1},
      {{"; comment", "$default", "*.c"}, "x.C", 2},
  };
  for (const GroupCase& c : cases) {
    CommandOptions options;
    AddFileList list(&options);
    list.Add(Found(c.name));
    list.RebuildNames();
    NameList lines;
    for (const char* line : c.lines) lines.Add(line);
    // The lines are passed in directly, so the result does not depend on an order file on disk.
    list.ApplyOrderLines(lines);
    EXPECT_EQ(list.At(0).Group, c.group) << c.name << " with " << c.lines[0];
  }
}

TEST(AddFileList, StoredNamesAreSafeAndFollowThePathSwitches) {
  struct Case {
    int32_t excludePaths;
    const char* archivePath;
    const char* name;
    // Number of leading characters cut when excludePaths is 1: 4 removes "dir\" and leaves
    // "sub\x.txt".
    uint16_t baseLength;
    const char* stored;
  } cases[] = {
      {0, "", "dir\\sub\\x.txt", 4, "dir\\sub\\x.txt"},
      {1, "", "dir\\sub\\x.txt", 4, "sub\\x.txt"},
      {2, "", "dir\\sub\\x.txt", 4, "x.txt"},
      {1, "pre", "dir\\sub\\x.txt", 4, "pre\\sub\\x.txt"},
      {0, "", "C:\\abs\\y.txt", 0, "abs\\y.txt"},
      {0, "", "a\\..\\..\\etc\\z", 0, "etc\\z"},
  };
  for (const Case& c : cases) {
    CommandOptions options;
    options.ExcludePaths = c.excludePaths;
    CopyText(options.ArchivePath, c.archivePath, kOptNameSize);
    AddFileEntry e = Found(c.name);
    e.BaseLength = c.baseLength;
    char stored[1024];
    MakeStoredName(&options, e, stored, nullptr);
    EXPECT_STREQ(stored, c.stored) << c.name;
  }
}

TEST(AddFileList, FindStoredNameGivesTheWholeRange) {
  CommandOptions options;
  AddFileList list(&options);
  for (const char* n : {"b", "A", "c", "a"}) {
    AddFileEntry e = Found(n);
    e.State = KeepArchived;  // not merged away as duplicates
    list.Add(e);
  }
  list.RebuildNames();
  // FindStoredName is a binary search over SortedCount entries, which this call sets, so it must
  // come first. RebuildNames sorts with case counted and cannot take its place.
  list.SortByStoredName();
  int32_t first = -1, end = -1;
  ASSERT_TRUE(list.FindStoredName("a", &first, &end));
  // Case is folded in the search, so "A" and "a" both match; end is one past the last match.
  EXPECT_EQ(end - first, 2);
  EXPECT_FALSE(list.FindStoredName("d", &first, &end));
}

}  // namespace
