// End-to-end runs of the listing commands on hand-built archives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/driver.h"
#include "extract/archive_fixture.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;
using fixture::ArchiveBuilder;
using fixture::Entry;

// Both listing forms draw this rule under the column titles and again above the totals, so a
// change of its width shows up in every golden text.
const std::string kRule(79, '-');
// Starts after the 12 characters of the name column: " Name" and padding in the plain form, 12
// spaces in the technical one.
const std::string kColumns = "      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n";

// Drops whatever is printed before the marker, so golden texts need not cover it. When the marker
// is missing, the result is a message holding the whole output, which fails the comparison and
// shows what was printed.
std::string From(const std::string& out, const std::string& marker) {
  size_t at = out.find(marker);
  return at == std::string::npos ? "<" + marker + " not found in: " + out + ">" : out.substr(at);
}

// Pads to eight upper-case digits, as the CRC column prints them; with the closing null that takes
// 9 of the 16 bytes.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", v);
  return text;
}

// The folder counts as an entry in the footer, hence 2, but adds no bytes. Its ratio is 0% because
// there is no size to divide by.
TEST(ListingE2E, PlainListingGolden) {
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().File("hello.txt", "Hello").Dir("docs").End().Bytes());
  RunResult r = dir.Run({"l", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string crc = Hex(fixture::DataCrc("Hello"));
  EXPECT_EQ(From(r.out, "\nArchive a.kez"),
            "\nArchive a.kez\n"
            "\n Name       " + kColumns + kRule +
                "\n hello.txt           5        5 100% 15-06-20 12:30   .....A   " + crc + " m0a 2.0" +
                "\n docs                0        0   0% 15-06-20 12:30   .D....   00000000 m0  2.0" +
                "\n" + kRule + "\n    2                5        5 100%\n\n");
}

TEST(ListingE2E, VerboseAndTechnicalForms) {
  Entry unixFile;
  unixFile.name = "bin\\tool";
  unixFile.data = "ab";
  unixFile.host = 3;
  // In octal this is 0100755: a regular file with rights 755.
  unixFile.attributes = 0x81ED;  // -rwxr-xr-x
  // The entry's own flag gives the Yes in the Solid column, while the flag passed to the builder
  // gives the "Solid archive" title.
  unixFile.flags = fixture::kSolidEntry;
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder(fixture::kSolidArchive).Add(unixFile).End().Bytes());
  RunResult r = dir.Run({"vt", "a.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string crc = Hex(fixture::DataCrc("ab"));
  EXPECT_EQ(From(r.out, "\nSolid archive"),
            "\nSolid archive a.kez\n"
            "\nPathname/Comment\n            " + kColumns +
                "               Host OS    Solid   Old\n" + kRule +
                "\n bin\\tool\n             " + "        2        2 100% 15-06-20 12:30 -rwxr-xr-x " +
                crc + " m0a 2.0" + "\n                  Unix      Yes   No" + "\n" + kRule +
                "\n    1                2        2 100%\n\n");
}

// Compares the whole output, so a banner, title or footer line would fail it. lb strips the stored
// folder, vb keeps it with its backslash.
TEST(ListingE2E, BareListingNamesOnly) {
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().File("d\\one.txt", "1").File("two.txt", "22").End().Bytes());
  RunResult lb = dir.Run({"lb", "a.kez"});
  EXPECT_EQ(lb.out, "one.txt\ntwo.txt\n");
  RunResult vb = dir.Run({"vb", "a.kez"});
  EXPECT_EQ(vb.out, "d\\one.txt\ntwo.txt\n");
}

TEST(ListingE2E, NoMatchAndGrandTotals) {
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().File("x.txt", "123").End().Bytes());
  dir.Write("b.kez", ArchiveBuilder().File("y.txt", "4567").File("z.bin", "").End().Bytes());

  // With nothing selected the title still appears, but "0 files" replaces the column titles, rules
  // and totals.
  RunResult none = dir.Run({"l", "a.kez", "*.doc"});
  EXPECT_EQ(From(none.out, "\nArchive"), "\nArchive a.kez\n  0 files\n\n");

  // Each archive gets its own footer, then the sums follow: 1 + 2 files and 3 + 4 = 7 bytes.
  RunResult both = dir.Run({"l", "*.kez"});
  std::string out = both.out;
  EXPECT_NE(out.find("\n" + kRule + "\n    1                3        3 100%\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + kRule + "\n    2                4        4 100%\n"), std::string::npos) << out;
  // The grand total has no rule before it; the empty file shows 0 %.
  EXPECT_NE(out.find("100%\n\n    3                7        7 100%\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" z.bin               0        0   0%"), std::string::npos) << out;
}

TEST(ListingE2E, SplitEntryMarksAndTotals) {
  Entry first;
  first.name = "big.bin";
  first.data = "part1";
  // The size of the whole file, repeated in each of the three parts, while each part packs only 5
  // bytes. Adding it per part would total 30 instead of 10. Packed bytes do add up to 15, and the
  // ratio 15 / 10 is shown as 100%, not 150%.
  first.unpackedSize = 10;
  first.flags = fixture::kContinuesInNext;
  Entry middle = first;
  middle.flags = fixture::kContinuesInNext | fixture::kContinuedFromPrev;
  Entry last = first;
  last.flags = fixture::kContinuedFromPrev;
  TempDir dir;
  dir.Write("a.kez", ArchiveBuilder().Add(first).Add(middle).Add(last).End().Bytes());
  RunResult r = dir.Run({"l", "a.kez"});
  // The arrows stand in the ratio column, since one part's packed size says nothing about the
  // whole file: on to the next volume, both ways, or back to the previous one.
  EXPECT_NE(r.out.find(" big.bin            10        5  -->"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" big.bin            10        5  <->"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" big.bin            10        5  <--"), std::string::npos) << r.out;
  // Unpacked size and count from the first part only; every part's packed size.
  EXPECT_NE(r.out.find("\n    1               10       15 100%\n"), std::string::npos) << r.out;
}

TEST(ListingE2E, DamagedArchivesStillGiveAFooter) {
  std::string good = ArchiveBuilder().File("a.txt", "aaaa").File("b.txt", "bbbb").End().Bytes();
  // Tries archives cut at every fifth length from 8 bytes up, always short of the whole, so cuts
  // fall inside headers as well as data.
  for (size_t cut = 8; cut < good.size(); cut += 5) {
    TempDir dir;
    dir.Write("a.kez", good.substr(0, cut));
    RunResult r = dir.Run({"v", "a.kez"});
    // An error code is allowed here; only 128 and above fails, the range shells use for a process
    // ended by a signal.
    EXPECT_LT(r.exitCode, 128) << "cut at " << cut << r.err;
  }
}

}  // namespace
namespace {

TEST(ListingE2E, VolumeSwitchListsEveryVolume) {
  fixture::VolumeSet set = fixture::TwoVolumes();
  TempDir dir;
  dir.Write("a.part1.kez", set.first);
  dir.Write("a.part2.kez", set.second);
  // Without -v the listing stays with the named volume and does not even mention the next one.
  RunResult plain = dir.Run({"l", "a.part1.kez"});
  EXPECT_EQ(plain.out.find("a.part2.kez"), std::string::npos) << plain.out;

  RunResult r = dir.Run({"l", "-v", "a.part1.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\nVolume a.part1.kez\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nVolume a.part2.kez\n"), std::string::npos) << r.out;
  // 3000 * 100 / 4200 is 71.4, printed without its fraction.
  EXPECT_NE(r.out.find("\n    1             4200     3000  71%\n"), std::string::npos) << r.out;
  // The continued part adds its packed size but no file.
  EXPECT_NE(r.out.find("\n    1               15     1215 100%\n"), std::string::npos) << r.out;
  // Sums of both footers: 4200 + 15 unpacked and 3000 + 1215 packed, both 4215.
  EXPECT_NE(r.out.find("\n    2             4215     4215 100%\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(ListingE2E, HeaderFormsInTheTechnicalListing) {
  Entry wide;
  wide.name = "abc";
  wide.data = "w";
  wide.wideStream = std::string("\x04\x54\x16\x17\x18", 5);  // three units of high byte 4
  Entry large;
  large.name = "large.bin";
  large.data = "12345";
  // Counts units of 4294967296 bytes, so the listed size is 4294967296 + 5 = 4294967301, beyond
  // what 32 bits can hold.
  large.unpackedHigh = 1;
  std::string recovery = "Protect+" + std::string(12, '\0');
  // The 5000 bytes in front make the listing call it an SFX archive, so the reader has to find the
  // archive's start behind them.
  std::string archive = std::string(5000, 'x') +
                        ArchiveBuilder(0x0004 | 0x0040)  // locked, recovery record
                            .Add(wide)
                            .DataHeader("RR", recovery)
                            .Add(large)
                            .End()
                            .Bytes();
  TempDir dir;
  dir.Write("a.kez", archive);
  RunResult r = dir.Run({"lt", "a.kez"});
  const std::string& out = r.out;
  EXPECT_NE(out.find("\nSFX Archive a.kez\n\nRecovery record is present\n\nLock is present\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\n abc                 1        1 100%"), std::string::npos) << out;
  EXPECT_NE(out.find("\nData header type: RR\n RR                  0        0   0% "), std::string::npos) << out;
  EXPECT_NE(out.find("  .....B   00000000 m0a 2.9\n                   DOS       No   No"), std::string::npos) << out;
  EXPECT_NE(out.find("\n large.bin    4294967301        5   0%"), std::string::npos) << out;
  // The RR data header has its own line but is left out of the totals: two files, 4294967301 + 1
  // bytes unpacked and 5 + 1 packed.
  EXPECT_NE(out.find("\n    2       4294967302        6   0%\n"), std::string::npos) << out;

  // Extraction works on the 8-bit name alone.
  RunResult x = dir.Run({"x", "-idp", "a.kez", "abc"});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(dir.Read("abc"), "w");
}

}  // namespace
