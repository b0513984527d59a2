// End-to-end runs of e, x, t and p on hand-built stored archives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/driver.h"
#include "extract/archive_fixture.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;
using fixture::ArchiveBuilder;
using fixture::Entry;

// The program's output from the first line the command prints on.
std::string From(const std::string& out, const std::string& marker) {
  // Cuts off whatever is printed before the marker, so the exact comparisons do not depend on it.
  // When the marker is missing, the returned text names it and holds the whole output, which makes
  // the comparison fail with something readable.
  size_t at = out.find(marker);
  return at == std::string::npos ? "<" + marker + " not found in: " + out + ">" : out.substr(at);
}

std::string Padded(const std::string& s, size_t width) {
  // A name longer than the width is returned whole, never cut.
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A result line under -idp: the name padded to 56 columns, then " ", " OK", " ".
std::string Line(const std::string& verb, const std::string& name) {
  // For file entries. Directory lines end in "  OK" without the last blank, so the tests spell
  // those out themselves.
  return "\n" + verb + Padded(name, 56) + "  OK ";
}

// The parent "dir\sub" has no entry of its own, so extraction with paths has to make it on the way
// to deep.txt. The tests for golden output and for damage both start from these bytes.
std::string ThreeEntries() {
  return ArchiveBuilder()
      .File("hello.txt", "Hello")
      .Dir("dir")
      .File("dir\\sub\\deep.txt", "deep data")
      .End()
      .Bytes();
}

TEST(ExtractE2E, ExtractWithPathsGoldenOutput) {
  TempDir dir;
  dir.Write("a.kez", ThreeEntries());
  RunResult r = dir.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The second "Creating" line belongs to no entry: it is printed for the missing parent of
  // deep.txt.
  EXPECT_EQ(From(r.out, "\n\nExtracting from"),
            "\n\nExtracting from a.kez\n" + Line("Extracting  ", "hello.txt") +
                "\nCreating    " + Padded("dir", 56) + "  OK" +
                "\nCreating    " + Padded("dir\\sub", 56) + "  OK" +
                Line("Extracting  ", "dir\\sub\\deep.txt") + "\nAll OK\n");
  EXPECT_EQ(dir.Read("hello.txt"), "Hello");
  EXPECT_EQ(dir.Read("dir/sub/deep.txt"), "deep data");
}

// With e the last component of each name is kept, so both files land side by side and the
// directory entry creates nothing.
TEST(ExtractE2E, ExtractWithoutPathsAndToDestination) {
  TempDir dir;
  dir.Write("a.kez", ThreeEntries());
  RunResult r = dir.Run({"e", "-idp", "a.kez", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir.Read("out/hello.txt"), "Hello");
  EXPECT_EQ(dir.Read("out/deep.txt"), "deep data");
  EXPECT_FALSE(dir.Exists("out/dir"));
}

TEST(ExtractE2E, TestWritesNothing) {
  TempDir dir;
  dir.Write("a.kez", ThreeEntries());
  RunResult r = dir.Run({"t", "-idp", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(From(r.out, "\n\nTesting"),
            "\n\nTesting archive a.kez\n" + Line("Testing     ", "hello.txt") +
                "\nTesting     " + Padded("dir", 56) + "  OK" +
                Line("Testing     ", "dir\\sub\\deep.txt") + "\nAll OK\n");
  // The archive is still the sole thing in the folder: testing reads the data without making files
  // or directories.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a.kez"});
}

TEST(ExtractE2E, PrintSendsDataToStandardOutput) {
  TempDir dir;
  dir.Write("a.kez", ThreeEntries());
  RunResult r = dir.Run({"p", "-idp", "a.kez", "hello.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(From(r.out, "\n\nExtracting"),
            "\n\nExtracting from a.kez\n\n------ Printing hello.txt\n\nHello\nAll OK\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a.kez"});
}

TEST(ExtractE2E, PercentageFieldIsRewrittenInPlace) {
  TempDir dir;
  std::string archive = ArchiveBuilder().File("f.bin", std::string(1000, 'z')).End().Bytes();
  dir.Write("a.kez", archive);
  RunResult r = dir.Run({"t", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The data ends 20 + 37 + 1000 bytes into the archive: the header's start
  // plus the packed bytes read.
  int percent = int((20 + 1000) * 100 / archive.size());
  // Room for four backspaces, the four columns of the percentage and the closing zero. After the
  // name come five blanks; the four backspaces return to the second of them, the percentage fills
  // the rest, and five more backspaces return to the first, where "  OK " overwrites the field.
  char field[16];
  std::snprintf(field, sizeof(field), "\b\b\b\b%3d%%", percent);
  EXPECT_EQ(From(r.out, "\nTesting  "),
            "\nTesting     " + Padded("f.bin", 56) + "     " + field + "\b\b\b\b\b  OK \nAll OK\n");

  // Over several archives the percentage is that of the whole command.
  std::string second = ArchiveBuilder().File("g.bin", std::string(500, 'y')).End().Bytes();
  dir.Write("b.kez", second);
  RunResult both = dir.Run({"t", "*.kez"});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  // The denominator is the size of both archives together, so the second one read starts where the
  // first left off instead of at zero.
  int64_t total = int64_t(archive.size() + second.size());
  // The archives come in directory order: b.kez may be the first.
  bool bFirst = both.out.find("b.kez") < both.out.find("a.kez");
  // Bytes of the archives finished before b.kez. If b.kez is read first this is 0; otherwise it is
  // the whole length of a.kez.
  int64_t before = bFirst ? 0 : int64_t(archive.size());
  // The position inside b.kez counts like the one above: 20 bytes before the file header plus the
  // 500 packed bytes, with the length of the header itself left out.
  std::snprintf(field, sizeof(field), "\b\b\b\b%3d%%", int((before + 20 + 500) * 100 / total));
  EXPECT_NE(both.out.find(Padded("g.bin", 56) + "     " + field + "\b\b\b\b\b  OK "), std::string::npos)
      << both.out;
}

TEST(ExtractE2E, CrcFailureDeletesOutputUnlessKeepBroken) {
  Entry bad;
  bad.name = "bad.txt";
  bad.data = "corrupted";
  // The builder is told to use the CRC given below instead of working it out from the data.
  bad.crcFromData = false;
  bad.crc = 0x12345678;
  std::string archive = ArchiveBuilder().Add(bad).File("good.txt", "fine").End().Bytes();
  for (bool keep : {false, true}) {
    TempDir dir;
    dir.Write("a.kez", archive);
    std::vector<std::string> args = {"x", "-idp"};
    if (keep) args.push_back("-kb");
    args.push_back("a.kez");
    RunResult r = dir.Run(args);
    EXPECT_EQ(r.exitCode, 3);
    // Error lines pad the name to 20 columns, unlike the 56 of result lines.
    EXPECT_NE(r.err.find("\nbad.txt              - CRC failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nTotal errors: 1"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Exists("bad.txt"), keep);
    if (keep) {
      // -kb changes what is kept, not the verdict: exit code and error count are the same in both
      // rounds.
      EXPECT_EQ(dir.Read("bad.txt"), "corrupted");
    }
    // A damaged entry does not end the run; the next one is still extracted.
    EXPECT_EQ(dir.Read("good.txt"), "fine");
  }
}

TEST(ExtractE2E, StoredDataLongerThanItsSizeWritesTheUnpackedSize) {
  Entry e;
  e.name = "short.txt";
  e.data = "abcdefgh";
  // Eight bytes are stored but three are stated, and the CRC is that of "abc". The run succeeds if
  // the check covers just the bytes written; a CRC over all eight would fail.
  e.unpackedSize = 3;
  e.crcFromData = false;
  e.crc = fixture::DataCrc("abc");
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().Add(e).End().Bytes());
  RunResult r = dir.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir.Read("short.txt"), "abc");
}

// The first file header of an archive the program wrote, given another
// unpacked size (and, when asked, another data CRC), its header CRC made good.
std::string WithStatedSize(std::string archive, uint32_t unpacked, const std::string* crcOf = nullptr) {
  // Reads two bytes, low byte first. The casts to uint8_t keep a byte of 0x80 or more from being
  // sign-extended into the upper bits.
  auto get16 = [&](size_t at) { return size_t(uint8_t(archive[at])) | size_t(uint8_t(archive[at + 1])) << 8; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) archive[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  // The marker takes 7 bytes and the main header follows, with its own size at offset 5. For a
  // 13-byte main header this gives 7 + 13 = 20, the start of the first file header.
  size_t head = 7 + get16(7 + 5);
  size_t size = get16(head + 5);
  // Within a file header the unpacked size stands at offset 11 and the data CRC at offset 16, four
  // bytes each. The packed size is left alone, so the reader still finds the next block.
  put32(head + 11, unpacked);
  if (crcOf != nullptr) put32(head + 16, fixture::DataCrc(*crcOf));
  // Must come after the changes above, since it covers them. The sum runs from offset 2, behind
  // the checksum field itself, to the end of the header, and its low 16 bits are kept. A stale
  // value would have the header judged damaged, and the size would not be tested.
  uint32_t crc = ~fixture::Crc32(0xFFFFFFFFu, archive.substr(head + 2, size - 2)) & 0xFFFF;
  archive[head] = char(crc & 0xFF);
  archive[head + 1] = char(crc >> 8);
  return archive;
}

// Data that ends before the size the header states (the CRC made to match
// what there is) is not the file the listing shows: every command that reads
// it reports it damaged, and no output of it is kept unless -kb asks.
TEST(ExtractE2E, DataEndingBeforeItsStatedSizeIsDamaged) {
  // 600 bytes that hardly compress, then a run of 1500 equal ones, so the compressed variants hold
  // both kinds of data. The total is 2100 bytes.
  const std::string text = e2e::RandomBytes(600, 7) + std::string(1500, 'z');
  struct Case {
    const char* what;
    std::string archive;
    std::string second;  // the second volume, for a split file
    size_t written;      // what -kb keeps
  };
  std::vector<Case> cases;
  Entry stored;
  stored.name = "f.bin";
  stored.data = text;
  // States 2101 bytes where 2100 are stored. The CRC still comes from the real data, so the size
  // is the one thing wrong.
  stored.unpackedSize = int64_t(text.size()) + 1;
  cases.push_back({"stored", ArchiveBuilder().Add(stored).End().Bytes(), "", text.size()});
  fixture::VolumeSet set = fixture::TwoVolumes();
  std::string first = set.first, second = set.second;
  // Each volume has its own header for the split file, and both must state the same size, here 100
  // bytes more than the two parts hold.
  for (std::string* volume : {&first, &second}) *volume = WithStatedSize(*volume, uint32_t(set.whole.size() + 100));
  cases.push_back({"stored, split", first, second, set.whole.size()});
  for (const char* method : {"-m1", "-m3", "-m5"}) {
    TempDir maker;
    maker.Write("f.bin", text);
    RunResult made = maker.Run({"a", "-idq", method, "made.kez", "f.bin"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The compressed stream and its CRC stay as the program wrote them; the stated size alone
    // grows by one.
    cases.push_back({method, WithStatedSize(maker.Read("made.kez"), uint32_t(text.size() + 1)), "", text.size()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A split case needs the numbered names, or the second volume would not be found.
    std::string name = c.second.empty() ? "a.kez" : "a.part1.kez";
    dir.Write(name, c.archive);
    if (!c.second.empty()) dir.Write("a.part2.kez", c.second);
    std::string entry = c.second.empty() ? "f.bin" : "big.bin";
    // Separate destinations for x and e let the checks after the loop see what either of them
    // left. t and p are there because they write no file yet must report the damage too.
    const std::vector<std::vector<std::string>> commands = {
        {"x", "-y", name, "x/"}, {"e", "-y", name, "e/"}, {"t", name}, {"p", name}};
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0]);
      RunResult r = dir.Run(args);
      EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
      EXPECT_NE(r.err.find(Padded(entry, 20) + " - CRC failed"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("All OK"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(dir.Exists("x/" + entry));
    EXPECT_FALSE(dir.Exists("e/" + entry));
    dir.Run({"x", "-y", "-kb", name, "kept/"});
    // Comparing with the real length shows that -kb keeps everything that was read and adds no
    // filling: 2100 bytes for f.bin, not the 2101 stated.
    EXPECT_EQ(dir.Read("kept/" + entry).size(), c.written);
  }
}

// A compressed stream that yields more than the stated size is cut there,
// as stored data is: extraction writes what the listing shows.
TEST(ExtractE2E, CompressedDataLongerThanItsSizeWritesTheUnpackedSize) {
  const std::string text = e2e::RandomBytes(600, 9) + std::string(1500, 'q');
  TempDir dir;
  dir.Write("f.bin", text);
  ASSERT_EQ(dir.Run({"a", "-idq", "-m3", "made.kez", "f.bin"}).exitCode, 0);
  const std::string cut = text.substr(0, 1000);
  // The CRC is replaced along with the size, so the run succeeds if exactly the first 1000 bytes
  // are written and checked. The cut falls 400 bytes into the run of equal letters, where a single
  // repeat in the stream may reach past it.
  dir.Write("a.kez", WithStatedSize(dir.Read("made.kez"), uint32_t(cut.size()), &cut));
  RunResult r = dir.Run({"x", "-y", "a.kez", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(dir.Read("out/f.bin") == cut);
}

TEST(ExtractE2E, DestinationRules) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // files written, relative to the run directory
  };
  // The archive always holds top\one\f.txt. -ep drops the whole path and -ad adds a folder named
  // after the archive. -ap removes a given prefix, with or without its closing separator. -ep1
  // drops what stands before the last component of the mask, so top\* leaves one/f.txt.
  const std::vector<Case> cases = {
      {{"x", "a.kez"}, {"top\\one\\f.txt"}},
      {{"e", "a.kez"}, {"f.txt"}},
      {{"x", "-ep", "a.kez"}, {"f.txt"}},
      {{"x", "-ad", "a.kez", "out/"}, {"out/a/top/one/f.txt"}},
      {{"x", "-aptop", "a.kez"}, {"one/f.txt"}},
      {{"x", "-aptop\\", "a.kez"}, {"one/f.txt"}},
      // The prefix is a directory: removed only where a component ends.
      {{"x", "-apto", "a.kez"}, {"top/one/f.txt"}},
      {{"x", "-ep1", "a.kez", "top\\*"}, {"one/f.txt"}},
      {{"x", "-ep1", "a.kez", "top\\one\\*"}, {"f.txt"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("a.kez", ArchiveBuilder().File("top\\one\\f.txt", "F").End().Bytes());
    std::vector<std::string> args = c.args;
    // Placed right behind the command, so args[2] below is the first argument of the case and
    // tells the cases apart in messages.
    args.insert(args.begin() + 1, "-idp");
    RunResult r = dir.Run(args);
    std::string label = args[0] + " " + args[2];
    EXPECT_EQ(r.exitCode, 0) << label << r.err;
    // Taken by value because its separators are changed: a row may be written with backslashes,
    // while the files on disk are looked up with "/".
    for (std::string want : c.expected) {
      for (char& ch : want)
        if (ch == '\\') ch = '/';
      EXPECT_TRUE(dir.Exists(want)) << label << ": " << want;
    }
  }
}

TEST(ExtractE2E, FreshenAndUpdate) {
  // The archived files are from 2020; "old.txt" on disk is older, "new.txt" newer.
  std::string archive =
      ArchiveBuilder().File("old.txt", "A-old").File("new.txt", "A-new").File("missing.txt", "A-mis").End().Bytes();
  for (const char* mode : {"-f", "-u"}) {
    TempDir dir;
    dir.Write("a.kez", archive);
    dir.Write("old.txt", "disk");
    dir.Write("new.txt", "disk");
    // old.txt is moved back before the archived 2020 date. new.txt keeps the time at which it was
    // just written, which is later than that.
    struct timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    utimensat(AT_FDCWD, (dir / "old.txt").c_str(), times, 0);
    // -o+ removes the overwrite question, so the dates alone decide.
    RunResult r = dir.Run({"x", "-idp", "-o+", mode, "a.kez"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dir.Read("old.txt"), "A-old") << mode;
    EXPECT_EQ(dir.Read("new.txt"), "disk") << mode;
    // The one difference between the two modes: -f refreshes files that exist, -u also brings in
    // those that are missing.
    EXPECT_EQ(dir.Exists("missing.txt"), std::string(mode) == "-u") << mode;
  }
}

TEST(ExtractE2E, FileVersions) {
  Entry versioned;
  versioned.name = "doc.txt;2";
  versioned.data = "v2";
  // The flag marks the ";2" as a version number and not as a plain part of the name.
  versioned.flags = fixture::kVersioned;
  std::string archive = ArchiveBuilder().File("doc.txt", "cur").Add(versioned).End().Bytes();
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> files;
  };
  // Without a switch the old version is passed over. -ver extracts it beside the current file,
  // suffix included. -ver2 picks that version and writes it under the plain name, so the list of
  // files looks like the first case and the content has to tell them apart.
  const std::vector<Case> cases = {
      {{}, {"a.kez", "doc.txt"}},
      {{"-ver"}, {"a.kez", "doc.txt", "doc.txt;2"}},
      {{"-ver2"}, {"a.kez", "doc.txt"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("a.kez", archive);
    std::vector<std::string> args = {"x", "-idp"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("a.kez");
    dir.Run(args);
    EXPECT_EQ(dir.List(), c.files) << (c.extra.empty() ? "plain" : c.extra[0]);
    if (c.extra.size() == 1 && c.extra[0] == "-ver2") {
      EXPECT_EQ(dir.Read("doc.txt"), "v2");
    }
  }
  // Named exactly, the versioned entry keeps its suffix.
  TempDir dir;
  dir.Write("a.kez", archive);
  dir.Run({"x", "-idp", "a.kez", "doc.txt;2"});
  EXPECT_EQ(dir.Read("doc.txt;2"), "v2");
}

TEST(ExtractE2E, OverwriteAnswers) {
  std::string archive = ArchiveBuilder().File("f.txt", "new").End().Bytes();
  struct Case {
    std::vector<std::string> switches;
    std::string input;
    std::string expected;
  };
  // For the bare command the answer decides, and an empty input counts as No. With -o- the waiting
  // "y" changes nothing, which shows that the switch is not overruled by input.
  const std::vector<Case> cases = {
      {{}, "y\n", "new"},   {{}, "n\n", "old"},     {{}, "", "old"},  // end of input: No
      {{"-o+"}, "", "new"}, {{"-o-"}, "y\n", "old"}, {{"-y"}, "", "new"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("a.kez", archive);
    dir.Write("f.txt", "old");
    std::vector<std::string> args = {"x", "-idp"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("a.kez");
    RunResult r = dir.Run(args, c.input);
    EXPECT_EQ(dir.Read("f.txt"), c.expected) << "input '" << c.input << "'";
    // The question is looked for just in the cases without a switch, as the others are settled
    // without it.
    if (c.switches.empty()) {
      EXPECT_NE(r.err.find("f.txt already exists. Overwrite it ?"), std::string::npos);
    }
  }
  // Quit ends the run with exit code 255.
  TempDir dir;
  dir.Write("a.kez", archive);
  dir.Write("f.txt", "old");
  EXPECT_EQ(dir.Run({"x", "a.kez"}, "q\n").exitCode, 255);
}

TEST(ExtractE2E, HostileNamesStayInsideTheDestination) {
  ArchiveBuilder builder;
  // Parent components with both separators, absolute paths, a drive letter, a network share, and
  // names that are or end in a parent component and so leave no file name to use.
  const std::vector<std::string> names = {
      "..\\escape1.txt", "../escape2.txt", "a\\..\\..\\escape3.txt", "\\abs\\inside4.txt",
      "/abs/inside5.txt", "C:\\drive\\inside6.txt", "\\\\server\\share\\inside7.txt",
      "x\\..\\..",  // ends in a parent component
      "..",
  };
  for (const std::string& n : names) builder.File(n, "payload " + n);
  builder.End();
  TempDir dir;
  dir.MakeDir("out");
  dir.Write("a.kez", builder.Bytes());
  RunResult r = dir.Run({"x", "-idp", "-o+", "a.kez", "out/"});
  // Looks at everything in the run folder instead of the expected names, so a file that landed
  // beside out/ under some other name is caught as well.
  for (const std::string& f : dir.List())
    EXPECT_TRUE(f == "a.kez" || f.rfind("out/", 0) == 0) << "written outside: " << f;
  EXPECT_TRUE(dir.Exists("out/escape1.txt"));
  // From a\..\..\escape3.txt nothing of the path is left but the file name, so it lands directly
  // in the destination.
  EXPECT_TRUE(dir.Exists("out/escape3.txt"));
  EXPECT_TRUE(dir.Exists("out/abs/inside5.txt"));
  EXPECT_TRUE(dir.Exists("out/drive/inside6.txt"));
  EXPECT_TRUE(dir.Exists("out/dir/inside7.txt") || dir.Exists("out/inside7.txt"));
  EXPECT_EQ(r.exitCode, 9) << r.err;  // the parent-component names are refused

  // Removing a path prefix never uncovers a way out either.
  TempDir prefixed;
  prefixed.MakeDir("out");
  // With the prefix "a", cutting one letter off "a..\b.txt" would leave "..\b.txt"; since "a.." is
  // a component of its own, the name stays whole. From a\..\..\c.txt the prefix does go, and the
  // parent components left at the front are dropped, giving out/c.txt.
  prefixed.Write("a.kez", ArchiveBuilder().File("a..\\b.txt", "1").File("a\\..\\..\\c.txt", "2").End().Bytes());
  RunResult p = prefixed.Run({"x", "-idp", "-apa", "a.kez", "out/"});
  EXPECT_EQ(p.exitCode, 0) << p.err;
  for (const std::string& f : prefixed.List())
    EXPECT_TRUE(f == "a.kez" || f.rfind("out/", 0) == 0) << "written outside: " << f;
  EXPECT_EQ(prefixed.Read("out/a../b.txt"), "1");
  EXPECT_EQ(prefixed.Read("out/c.txt"), "2");
}

// A link at an entry's name is never written through. Told to overwrite,
// the run refuses it; told never to overwrite, it leaves it as it would a
// file there, without an error.
TEST(ExtractE2E, RefusesToWriteThroughALink) {
  struct Case {
    const char* mode;
    int exitCode;
  } cases[] = {{"-o+", 9}, {"-y", 9}, {"-o-", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    dir.Write("target.txt", "keep");
    dir.MakeDir("out");
    // The link target is resolved from the folder holding the link, so this points at target.txt
    // beside out/.
    ASSERT_EQ(symlink("../target.txt", (dir / "out/link.txt").c_str()), 0);
    // A pipe is also no regular file to overwrite. Opening one for writing can block until a
    // reader comes, so writing to it could hang the run.
    ASSERT_EQ(mkfifo((dir / "out/fifo.txt").c_str(), 0644), 0);
    dir.Write("a.kez",
              ArchiveBuilder().File("link.txt", "evil").File("fifo.txt", "evil").File("ok.txt", "ok").End().Bytes());
    RunResult r = dir.Run({"x", "-idp", c.mode, "a.kez", "out/"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // The message and the error code go together: both appear when the run was told to overwrite,
    // neither with -o-.
    EXPECT_EQ(r.err.find("Cannot create") != std::string::npos, c.exitCode != 0) << r.err;
    EXPECT_EQ(dir.Read("target.txt"), "keep");
    // The refused entries come first in the archive, so this shows that the run goes on after
    // them.
    EXPECT_EQ(dir.Read("out/ok.txt"), "ok");
  }
}

TEST(ExtractE2E, EndLinesAndUnknownVersions) {
  Entry future;
  future.name = "future.bin";
  future.data = "x";
  // The version is kept in tenths, so 30 appears as 3.0 in the message.
  future.version = 30;
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().Add(future).File("ok.txt", "ok").End().Bytes());
  RunResult r = dir.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\nUnknown method in future.bin"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nYou need KEZ 3.0 to unpack it"), std::string::npos) << r.err;
  // An entry that cannot be unpacked is skipped without a file being made for it, and the next one
  // is still extracted.
  EXPECT_EQ(dir.Read("ok.txt"), "ok");
  EXPECT_FALSE(dir.Exists("future.bin"));

  // A mask that matches no entry is reported and ends with exit code 1, not with success.
  RunResult none = dir.Run({"x", "-idp", "a.kez", "nothing*"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.out.find("\nNo files to extract"), std::string::npos) << none.out;

  dir.Write("b.kez", "not an archive at all");
  RunResult notArchive = dir.Run({"x", "b.kez"});
  EXPECT_NE((notArchive.out + notArchive.err).find("b.kez is not KEZ archive"), std::string::npos);
  EXPECT_EQ(notArchive.exitCode, 1);
}

TEST(ExtractE2E, TruncatedAndDamagedArchivesDoNotCrash) {
  std::string good = ThreeEntries();
  // The marker and main header take the first 20 bytes, so 10 cuts within the main header, while
  // 25 and 40 cut within the first file header. The others cut further on, the last one 3 bytes
  // before the end.
  for (size_t cut : {size_t(10), size_t(25), size_t(40), good.size() / 2, good.size() - 3}) {
    TempDir dir;
    dir.Write("a.kez", good.substr(0, cut));
    RunResult r = dir.Run({"x", "-idp", "-o+", "a.kez"});
    // Any ordinary error code will do here, since what can be saved depends on the cut; the run
    // just has to end by itself.
    EXPECT_LT(r.exitCode, 128) << "cut at " << cut << r.err;
  }
  std::string damaged = good;
  // Starting at 22 leaves the marker and the main header whole, so the file is still taken for an
  // archive and the damage reaches the file headers and data. XOR with a nonzero value changes
  // every byte it touches.
  for (size_t i = 22; i < damaged.size(); i += 7) damaged[i] = char(damaged[i] ^ 0x5A);
  TempDir dir;
  dir.Write("a.kez", damaged);
  RunResult r = dir.Run({"t", "-idp", "a.kez"});
  EXPECT_LT(r.exitCode, 128) << r.err;
}

}  // namespace

namespace {

using fixture::TwoVolumes;
using fixture::VolumeSet;

TEST(ExtractE2E, SplitFileJoinsAcrossVolumes) {
  VolumeSet set = TwoVolumes();
  // Starting at the second volume goes back to the first, and a mask that matches both volumes
  // must give the same result as naming the set once.
  for (const char* start : {"a.part1.kez", "a.part2.kez", "*.kez"}) {
    TempDir dir;
    dir.Write("a.part1.kez", set.first);
    dir.Write("a.part2.kez", set.second);
    RunResult r = dir.Run({"x", "-idp", start});
    EXPECT_EQ(r.exitCode, 0) << start << r.out << r.err;
    EXPECT_TRUE(dir.Read("big.bin") == set.whole) << start;
    EXPECT_EQ(dir.Read("tail.txt"), "after the split") << start;
  }
  // Volumes show no percentage.
  TempDir dir;
  dir.Write("a.part1.kez", set.first);
  dir.Write("a.part2.kez", set.second);
  RunResult t = dir.Run({"t", "a.part1.kez"});
  EXPECT_EQ(t.exitCode, 0) << t.err;
  EXPECT_EQ(t.out.find('%'), std::string::npos) << t.out;
}

TEST(ExtractE2E, LaterVolumeWithoutTheFirstWarnsAndGoesOn) {
  VolumeSet set = TwoVolumes();
  TempDir dir;
  dir.Write("a.part2.kez", set.second);
  RunResult r = dir.Run({"x", "-idp", "a.part2.kez"});
  EXPECT_NE(r.err.find("\nWARNING: You need to start extraction from a previous volume to unpack big.bin"),
            std::string::npos)
      << r.err;
  // Without its first part big.bin cannot be rebuilt, so no partial file may appear. tail.txt lies
  // wholly in the second volume and is still extracted.
  EXPECT_FALSE(dir.Exists("big.bin"));
  EXPECT_EQ(dir.Read("tail.txt"), "after the split");
}

TEST(ExtractE2E, MissingNextVolumeFailsTheSplitFile) {
  VolumeSet set = TwoVolumes();
  TempDir dir;
  dir.Write("a.part1.kez", set.first);
  RunResult r = dir.Run({"x", "-idp", "-y", "a.part1.kez"});
  // The exact code is left open; the run must fail without crashing, and the half of big.bin
  // already read must not stay on disk.
  EXPECT_NE(r.exitCode, 0);
  EXPECT_LT(r.exitCode, 128);
  EXPECT_FALSE(dir.Exists("big.bin"));
}

}  // namespace

namespace {

TEST(ExtractE2E, SolidArchiveDecodesUnmatchedEntriesInSkipMode) {
  Entry a, b, c;
  a.name = "a.txt";
  a.data = "first";
  b.name = "b.txt";
  b.data = "second";
  // A solid entry continues the data stream of those before it, so earlier entries have to be
  // decoded even when they were not asked for.
  b.flags = fixture::kSolidEntry;
  // The copy takes over the solid flag and the data; the name alone changes. That is why c.txt is
  // later expected to read "second".
  c = b;
  c.name = "c.txt";
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder(fixture::kSolidArchive).Add(a).Add(b).Add(c).End().Bytes());
  RunResult r = dir.Run({"t", "-idp", "a.kez", "b.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Reading stops after the one named file has been found.
  EXPECT_EQ(From(r.out, "\n\nTesting"), "\n\nTesting archive a.kez\n\nSkipping    " + Padded("a.txt", 56) +
                                            "\b\b\b\b\b     " + Line("Testing     ", "b.txt") + "\nAll OK\n");

  // Reaching c.txt means decoding a.txt and b.txt first, yet a.txt must not be written for that.
  RunResult x = dir.Run({"x", "-idp", "a.kez", "c.txt"});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(dir.Read("c.txt"), "second");
  EXPECT_FALSE(dir.Exists("a.txt"));
}

TEST(ExtractE2E, FileStandingWhereADirectoryGoes) {
  std::string archive = ArchiveBuilder().Dir("d").End().Bytes();
  TempDir refuse;
  refuse.Write("a.kez", archive);
  refuse.Write("d", "a file");
  // Answering No keeps the file, but the directory then cannot be made, so this counts as a
  // failure with exit code 9.
  RunResult no = refuse.Run({"x", "-idp", "a.kez"}, "n\n");
  EXPECT_EQ(no.exitCode, 9);
  EXPECT_NE(no.err.find("\nCannot create directory d"), std::string::npos) << no.err;
  EXPECT_EQ(refuse.Read("d"), "a file");

  TempDir allow;
  allow.Write("a.kez", archive);
  allow.Write("d", "a file");
  RunResult yes = allow.Run({"x", "-idp", "a.kez"}, "y\n");
  EXPECT_EQ(yes.exitCode, 0) << yes.err;
  // The slash is how the listing marks a directory: after Yes the file is gone and a directory
  // stands in its place.
  EXPECT_EQ(allow.List(), (std::vector<std::string>{"a.kez", "d/"}));

  // An existing directory takes the entry silently.
  RunResult again = allow.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out.find("Creating"), std::string::npos) << again.out;
}

TEST(ExtractE2E, ReadOnlyAttributeAndTimesAreApplied) {
  Entry e;
  e.name = "ro.txt";
  e.data = "read only";
  // DOS attribute bits: read-only (0x01) together with archive (0x20). The first must show up as
  // cleared write bits for owner, group and others.
  e.attributes = 0x21;
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().Add(e).End().Bytes());
  RunResult r = dir.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((dir / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  struct tm local = {};
  time_t mtime = st.st_mtime;
  // Archived times carry no time zone and are meant as local time, so the check converts to local
  // time as well. The expected date, 2020-06-15 12:30, is the one the fixture gives its entries.
  localtime_r(&mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2020);
  EXPECT_EQ(local.tm_mon + 1, 6);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 12);
  EXPECT_EQ(local.tm_min, 30);
  chmod((dir / "ro.txt").c_str(), 0644);
}

// A file the run could not have written over keeps what it was, its
// read-only state and its owner too: a plain user's read-only file in a
// read-only folder, where no replacement can be made beside it, and
// another user's file the plain user may not write, in a folder the plain
// user may write (renaming there is no leave to replace it).
TEST(ExtractE2E, FileThatCannotBeReplacedKeepsItsReadOnlyState) {
  struct Case {
    const char* what;
    mode_t folderMode;
    bool othersFile;
  } cases[] = {
      {"own read-only file, read-only folder", 0555, false},
      {"another user's file, writable folder", 0755, true},
  };
  for (const Case& c : cases) {
    // Giving files to different owners needs root, so an ordinary run covers just the first case.
    if (c.othersFile && geteuid() != 0) continue;  // no other user's file can be made
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"x", "-o+", "../a.kez"}, {"e", "-o+", "../a.kez"}, {"cw", "-y", "../a.kez", "f.txt"}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + args[0]);
      TempDir dir;
      dir.Write("f.txt", "new");
      ASSERT_EQ(dir.Run({"a", "a.kez", "f.txt"}).exitCode, 0);
      // The comment is there for cw, which writes it to f.txt and so has to replace the same file
      // as the two extractions.
      ASSERT_EQ(dir.Run({"c", "a.kez"}, "a comment\n").exitCode, 0);
      dir.Write("t/f.txt", "old");
      chmod((dir / "t/f.txt").c_str(), 0444);
      chmod((dir / "t").c_str(), c.folderMode);
      // The plain user has to pass through this folder to reach t and the archive above it.
      chmod(dir.Path().c_str(), 0755);
      if (geteuid() == 0) {
        // The plain user gets the folder in both cases but the file just in the first. In the
        // second, f.txt stays root's, which the owner check below relies on: a replacement made by
        // renaming would belong to the plain user.
        ASSERT_EQ(chown((dir / "t").c_str(), 65534, 65534), 0);
        if (!c.othersFile) {
          ASSERT_EQ(chown((dir / "t/f.txt").c_str(), 65534, 65534), 0);
        }
      }
      RunResult r = e2e::RunAsPlainUser(dir / "t", args);
      ASSERT_NE(r.exitCode, 126) << "cannot become a plain user";
      EXPECT_EQ(r.exitCode, 9) << r.out;
      EXPECT_EQ(dir.Read("t/f.txt"), "old");
      struct stat st;
      ASSERT_EQ(stat((dir / "t/f.txt").c_str(), &st), 0);
      // The whole mode is compared, so a run that made the file writable and then failed to put it
      // back is caught.
      EXPECT_EQ(st.st_mode & 0777, 0444u);
      if (c.othersFile) {
        EXPECT_EQ(st.st_uid, 0u);
      }
      // A refused replacement must not leave its temporary file beside the original either.
      EXPECT_TRUE(e2e::TempFilesIn(dir / "t").empty());
      // Without the write bit the folder's entries could not be deleted afterwards by an ordinary
      // user.
      chmod((dir / "t").c_str(), 0755);
    }
  }
}

}  // namespace

namespace {

TEST(ExtractE2E, FindStringTestsSilentlyAndReportsHits) {
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder()
                         .File("h.txt", "Hello world\nsecond line\n")
                         .File("n.txt", "nothing here")
                         .Dir("d")
                         .End()
                         .Bytes());
  // i= ignores case, so WORLD finds "world", and the line with the hit is shown. n.txt is searched
  // too but must not be mentioned, as it has none.
  RunResult r = dir.Run({"i=WORLD", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\nFound  a.kez / h.txt\n  Hello world"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("n.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nTesting     " + Padded("d", 56) + "  OK"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nDone"), std::string::npos) << r.out;

  // ic= respects case and finds nothing here. That is not an error, so the exit code stays 0.
  RunResult exact = dir.Run({"ic=WORLD", "a.kez"});
  EXPECT_EQ(exact.out.find("Found"), std::string::npos) << exact.out;
  EXPECT_EQ(exact.exitCode, 0);
}

}  // namespace

namespace {

TEST(ExtractE2E, OldFormatArchivesUseTheSixteenBitChecksum) {
  TempDir dir;
  // The first file has a matching checksum and the second one that does not, so the test fails
  // both if the check is skipped and if it is worked out as for newer archives.
  dir.Write("old.kez", fixture::OldArchiveBuilder()
                           .File("good.txt", "old format data")
                           .File("bad.txt", "damaged", 1)
                           .Bytes());
  RunResult r = dir.Run({"x", "-idp", "old.kez"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(dir.Read("good.txt"), "old format data");
  EXPECT_FALSE(dir.Exists("bad.txt"));
  EXPECT_NE(r.err.find("\nbad.txt              - CRC failed"), std::string::npos) << r.err;

  RunResult list = dir.Run({"l", "old.kez"});
  // "old format data" is 15 characters and is stored unpacked, hence equal sizes and a ratio of
  // 100%.
  EXPECT_NE(list.out.find(" good.txt           15       15 100%"), std::string::npos) << list.out;
}

}  // namespace

namespace {

TEST(ExtractE2E, ReadingStopsOnceEveryNamedFileIsFound) {
  // A third file whose data fails its CRC: reached only when reading goes on.
  Entry bad;
  bad.name = "c.txt";
  bad.data = "C";
  bad.crcFromData = false;
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().File("a.txt", "A").File("b.txt", "B").Add(bad).End().Bytes());
  // Both names are plain, so once each has been found nothing more can match and the damaged third
  // entry is not read.
  RunResult named = dir.Run({"x", "-idp", "a.kez", "a.txt", "b.txt"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(dir.Read("b.txt"), "B");
  // A mask can match any later entry, so reading goes on to c.txt and meets its bad CRC. -o+ is
  // needed because the first run already made a.txt and b.txt.
  RunResult wild = dir.Run({"x", "-idp", "-o+", "a.kez", "*.txt"});
  EXPECT_EQ(wild.exitCode, 3);
  EXPECT_NE(wild.err.find("c.txt                - CRC failed"), std::string::npos) << wild.err;
}

TEST(ExtractE2E, FileAfterAnAuthenticityBlockEndsTheArchive) {
  TempDir dir;
  // DataHeader puts the AV block between two ordinary files; the first must be extracted and the
  // second ignored.
  dir.Write("a.kez", ArchiveBuilder().File("before.txt", "1").DataHeader("AV").File("after.txt", "2").End().Bytes());
  dir.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(dir.Read("before.txt"), "1");
  EXPECT_FALSE(dir.Exists("after.txt"));
}

}  // namespace

namespace {

TEST(ExtractE2E, ContinuationOfARefusedFileIsPassedOver) {
  VolumeSet set = TwoVolumes();
  TempDir dir;
  dir.Write("a.part1.kez", set.first);
  dir.Write("a.part2.kez", set.second);
  dir.Write("big.bin", "mine");
  // No for the first part; a Yes meant for a later question must not reach
  // the continuation of the refused file.
  RunResult r = dir.Run({"x", "-idp", "a.part1.kez"}, "n\ny\n");
  EXPECT_EQ(dir.Read("big.bin"), "mine");
  EXPECT_EQ(dir.Read("tail.txt"), "after the split");
  size_t first = r.err.find("big.bin already exists");
  ASSERT_NE(first, std::string::npos) << r.err;
  // The search resumes 30 characters on, past the 22 of "big.bin already exists", so it cannot
  // find the first question again.
  EXPECT_EQ(r.err.find("already exists", first + 30), std::string::npos) << r.err;
  // A file kept at the user's own wish is not an error.
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(ExtractE2E, SizesAroundTheCopyBuffer) {
  // Nothing at all, a single byte, one below, exactly at and one above 65536, and a size that
  // takes several rounds of copying.
  const std::vector<size_t> sizes = {0, 1, 65535, 65536, 65537, 200000};
  ArchiveBuilder builder;
  // The size also serves as the seed, so the checks below can produce the same bytes again without
  // keeping them.
  for (size_t size : sizes) builder.File("f" + std::to_string(size), e2e::RandomBytes(size, unsigned(size)));
  builder.End();
  TempDir dir;
  dir.Write("a.kez", builder.Bytes());
  for (const char* command : {"x", "t"}) {
    RunResult r = dir.Run({command, "-idp", "-o+", "a.kez"});
    EXPECT_EQ(r.exitCode, 0) << command << r.err;
  }
  for (size_t size : sizes)
    EXPECT_TRUE(dir.Read("f" + std::to_string(size)) == e2e::RandomBytes(size, unsigned(size))) << size;
  RunResult p = dir.Run({"p", "-idp", "a.kez", "f65537"});
  // Random bytes include zeros and control characters, so this also shows that printed data
  // reaches standard output unchanged.
  EXPECT_NE(p.out.find("\n------ Printing f65537\n\n" + e2e::RandomBytes(65537, 65537)), std::string::npos);
}

}  // namespace

namespace {

TEST(ExtractE2E, ExtendedTimeKeepsItsFraction) {
  Entry e;
  e.name = "precise.txt";
  e.data = "t";
  // The length is given because the first byte is zero, where a plain C string would end.
  e.extTime = std::string("\x00\xB0\x56\x34\x12", 5);  // modification time with 3 fraction bytes
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().Add(e).End().Bytes());
  RunResult r = dir.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((dir / "precise.txt").c_str(), &st), 0);
  // The last three bytes, low byte first, make 0x123456, counted in units of 100 ns: 1193046 * 100
  // = 119304600 ns.
  EXPECT_EQ(st.st_mtim.tv_nsec, 0x123456L * 100);
  // -tsm0 restores no modification time at all.
  dir.Run({"x", "-idp", "-o+", "-tsm0", "a.kez"});
  ASSERT_EQ(stat((dir / "precise.txt").c_str(), &st), 0);
  // The bound lies well after the 2020 date in the archive, so passing it means the file carries
  // the time of its writing.
  EXPECT_GT(st.st_mtime, time_t(1700000000));
}

}  // namespace

namespace {

TEST(ExtractE2E, NoSpecialModeBitsFromAnArchive) {
  Entry e;
  e.name = "tool";
  e.data = "#!/bin/sh\n";
  e.host = 3;
  e.attributes = 0x8000 | 07777;  // setuid, setgid, sticky and every permission
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().Add(e).End().Bytes());
  RunResult r = dir.Run({"x", "-idp", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((dir / "tool").c_str(), &st), 0);
  // The three special bits must be gone. The ordinary permissions are not checked.
  EXPECT_EQ(st.st_mode & 07000, 0u);
}

}  // namespace

namespace {

TEST(ExtractE2E, DirectoryEntryLeavesALinkedDirectoryAlone) {
  TempDir dir;
  dir.MakeDir("elsewhere");
  chmod((dir / "elsewhere").c_str(), 0755);
  dir.MakeDir("out");
  // The entry's name is already taken by a link to a directory beside out/, which serves as the
  // existing directory without an error.
  ASSERT_EQ(symlink("../elsewhere", (dir / "out/d").c_str()), 0);
  Entry d;
  d.name = "d";
  d.flags = fixture::kDirectoryDict;
  d.attributes = 0x11;  // read-only: would clear the write bits
  d.crcFromData = false;
  dir.Write("a.kez", ArchiveBuilder().Add(d).End().Bytes());
  RunResult r = dir.Run({"x", "-idp", "a.kez", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st;
  // Checked on the real folder and not through the link: neither the read-only attribute nor the
  // archived time may have reached it.
  ASSERT_EQ(stat((dir / "elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_GT(st.st_mtime, time_t(1700000000));  // not the archived 2020 time
}

}  // namespace

namespace {

// A file header as it stands inside an archive, without marker and main header.
std::string LoneFileHeader(const std::string& name, const std::string& data) {
  // Without End() the bytes are marker (7), main header (13), then the file header with its data.
  // Cutting the first 20 leaves a complete entry that can be planted inside other data.
  return ArchiveBuilder().File(name, data).Bytes().substr(7 + 13);
}

TEST(ExtractE2E, DataClaimedByDirectoriesAndLabelsIsPassedOver) {
  // Valid headers whose packed data is a whole file entry: every command
  // must step over it, so that listing and extraction see the same files.
  Entry folder;
  folder.name = "dir";
  folder.flags = fixture::kDirectoryDict;
  folder.attributes = 0x10;
  // A reader that took a directory to have no packed data would go on right behind its header and
  // find this entry as if it were real.
  folder.data = LoneFileHeader("hidden1.txt", "in a directory");
  folder.crcFromData = false;
  Entry label;
  label.name = "LABEL";
  label.host = 0;
  // The DOS attribute for a volume label. Such an entry is neither a file nor a directory, and its
  // data must be skipped as well.
  label.attributes = 0x08;
  label.data = LoneFileHeader("hidden2.txt", "in a label");
  std::string archive =
      ArchiveBuilder().File("a.txt", "A").Add(folder).Add(label).File("b.txt", "B").End().Bytes();
  TempDir dir;
  dir.Write("a.kez", archive);

  RunResult list = dir.Run({"l", "a.kez"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find(" b.txt "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("hidden"), std::string::npos) << list.out;

  struct Case {
    const char* command;
    std::vector<std::string> written;
  } cases[] = {
      {"t", {}},
      {"x", {"out_x/", "out_x/a.txt", "out_x/b.txt", "out_x/dir/"}},
      {"e", {"out_e/", "out_e/a.txt", "out_e/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string out = std::string("out_") + c.command + "/";
    RunResult r = dir.Run({c.command, "-idp", "a.kez", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("hidden"), std::string::npos) << r.out;
    // b.txt stands behind both planted entries, so finding it shows that their data was stepped
    // over by its full length.
    EXPECT_NE(r.out.find("b.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nAll OK"), std::string::npos) << r.out;
    std::vector<std::string> written;
    // The slash in the prefix keeps the output of each command apart, as all of them run in the
    // same folder.
    for (const std::string& name : dir.List())
      if (name.rfind(out, 0) == 0) written.push_back(name);
    EXPECT_EQ(written, c.written);
  }
}

TEST(ExtractE2E, ListingEndsWhereExtractionEnds) {
  // Extraction reads nothing past the end block and no file after
  // authenticity information; the listing must not show such files either.
  struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"a file behind the end block", ArchiveBuilder().File("a.txt", "A").End().File("hidden.txt", "H").End().Bytes()},
      {"a file behind authenticity information",
       ArchiveBuilder().File("a.txt", "A").DataHeader("AV").File("hidden.txt", "H").End().Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("a.kez", c.archive);
    // The plain, the detailed and the bare listing each have to stop at the same place.
    for (const char* command : {"l", "v", "lb"}) {
      RunResult list = dir.Run({command, "a.kez"});
      EXPECT_NE(list.out.find("a.txt"), std::string::npos) << list.out;
      EXPECT_EQ(list.out.find("hidden"), std::string::npos) << command << list.out;
    }
    RunResult x = dir.Run({"x", "-idp", "a.kez", "out/"});
    EXPECT_EQ(x.out.find("hidden"), std::string::npos) << x.out;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.kez", "out/", "out/a.txt"}));
  }
}

TEST(ExtractE2E, UnreachableNextVolumeNeverEndsAllOk) {
  // A plain archive whose entry claims to go on in a next volume, with a
  // stored CRC of 0: the CRC of no data at all.
  Entry split;
  split.name = "part.bin";
  split.data = "first part";
  split.flags = fixture::kContinuesInNext;
  split.crcFromData = false;
  split.crc = 0;
  std::string archive = ArchiveBuilder().Add(split).File("after.txt", "after").End().Bytes();
  // No next volume exists here. Were the check started afresh for the missing part, the stored 0
  // would match and the file would pass, so both commands must report a CRC failure instead.
  for (const char* command : {"t", "x"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    dir.Write("a.kez", archive);
    RunResult r = dir.Run({command, "-idp", "a.kez"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("\npart.bin             - CRC failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("All OK"), std::string::npos) << r.out;
    // This covers after.txt too: no entry behind the broken one may be reported as good.
    EXPECT_EQ(r.out.find(" OK"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.Exists("part.bin"));
  }
}

TEST(ExtractE2E, OldFormatDirectoriesAreMadeAsDirectories) {
  TempDir dir;
  dir.Write("old.kez",
            fixture::OldArchiveBuilder().Dir("docs").File("docs\\a.txt", "inside").Bytes());
  RunResult x = dir.Run({"x", "-idp", "old.kez"});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  // The old format needs its directory entries recognised as such, or "docs" would become an empty
  // file and docs/a.txt could not be written beneath it.
  EXPECT_NE(x.out.find("\nCreating    " + Padded("docs", 56) + "  OK"), std::string::npos) << x.out;
  EXPECT_EQ(dir.Read("docs/a.txt"), "inside");
  RunResult t = dir.Run({"t", "-idp", "old.kez"});
  EXPECT_NE(t.out.find("\nTesting     " + Padded("docs", 56) + "  OK"), std::string::npos) << t.out;
}

// An entry whose destination is the archive being read, or another volume
// of its set, would overwrite the archive under the reader: it is refused,
// whatever the overwrite mode, and the archive stays as it was.
TEST(ExtractE2E, EntryOverTheArchiveItselfIsRefused) {
  // -ep stores the sources without "src/", so their names in the archive equal those of the
  // archive files in the top folder, where extraction then goes.
  struct Case {
    const char* what;
    std::vector<std::string> build;  // sources in src/, the archive in the top folder
    std::vector<std::string> sources;
    std::vector<std::string> archiveFiles;
    std::vector<std::string> extract;
  } cases[] = {
      {"e -o+ of the archive's own name", {"a", "-m3", "-ep", "self.kez"}, {"self.kez", "other.txt"},
       {"self.kez"}, {"e", "-o+", "self.kez"}},
      {"x -y, through an absolute path", {"a", "-m3", "-ep", "self.kez"}, {"other.txt", "self.kez"},
       {"self.kez"}, {"x", "-y", "<abs>self.kez"}},
      {"a later and an earlier volume", {"a", "-m0", "-v20k", "-ep", "v.kez"},
       {"v.part3.kez", "big.bin", "v.part1.kez"}, {"v.part1.kez", "v.part2.kez", "v.part3.kez"},
       {"e", "-o+", "v.part1.kez"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> build = c.build;
    for (const std::string& source : c.sources) {
      // 50000 random bytes stored in 20k volumes need three of them, so v.part3.kez really exists
      // when its namesake entry is extracted.
      dir.Write("src/" + source, source == "big.bin" ? e2e::RandomBytes(50000, 7) : "text of " + source);
      build.push_back("src/" + source);
    }
    ASSERT_EQ(dir.Run(build).exitCode, 0);
    std::vector<std::string> saved;
    for (const std::string& name : c.archiveFiles) saved.push_back(dir.Read(name));
    std::vector<std::string> args = c.extract;
    // The mark stands for the run folder, whose path is known just now; substr(5) drops its five
    // characters.
    if (args.back().rfind("<abs>", 0) == 0) args.back() = dir / args.back().substr(5);

    RunResult r = dir.Run(args);
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Cannot create"), std::string::npos) << r.out << r.err;
    // Compared byte by byte with the copies taken before the run, for every volume and not just
    // the one being read.
    for (size_t i = 0; i < saved.size(); ++i)
      EXPECT_TRUE(dir.Read(c.archiveFiles[i]) == saved[i]) << c.archiveFiles[i] << " changed";
    for (const std::string& source : c.sources) {
      bool isArchive = std::find(c.archiveFiles.begin(), c.archiveFiles.end(), source) != c.archiveFiles.end();
      // The remaining sources must come out whole, which shows that a refused entry does not stop
      // the others, whether they stand before or after it.
      if (!isArchive) {
        EXPECT_TRUE(dir.Read(source) == dir.Read("src/" + source)) << source;
      }
    }
  }
}

}  // namespace
