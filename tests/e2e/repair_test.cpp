// The repair command on archives it can and cannot mend: the recovery
// record of an archive with encrypted headers is found past damaged
// headers, and a repair that mends nothing ends with an exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::RunResult;
using e2e::TempDir;

std::string Flip(const std::string& data, size_t at) {
  std::string out = data;
  if (at < out.size()) out[at] = char(out[at] ^ 0x10);
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each encrypted header has its salt in front and the record sits just
// before the end block: the record is found from the end of the archive,
// with or without an end block, whichever header before it is damaged,
// the main header too.
TEST(RepairE2E, RecordOfEncryptedHeadersIsFoundPastDamagedHeaders) {
  struct Layout {
    const char* what;
    std::vector<std::string> switches;
  } layouts[] = {
      {"end block", {}},
      {"no end block", {"-en"}},
      {"solid, larger record", {"-s", "-rr9"}},
  };
  for (const Layout& layout : layouts) {
    TempDir dir;
    dir.Write("a.bin", RandomBytes(3000, 1));
    dir.Write("b.bin", RandomBytes(7000, 2));
    // Damage in the last sectors before the record can be taken for a
    // shift (their checksums are matched without confirmation), so the
    // last file keeps the damaged headers well before it.
    dir.Write("c.bin", RandomBytes(8000, 3));
    std::vector<std::string> args = {"a", "-hpsecret", "-rr3", "-idp"};
    args.insert(args.end(), layout.switches.begin(), layout.switches.end());
    args.insert(args.end(), {"hp.kez", "a.bin", "b.bin", "c.bin"});
    ASSERT_EQ(dir.Run(args).exitCode, 0) << layout.what;
    std::string good = dir.Read("hp.kez");
    // Every encrypted block starts with the archive's one salt: the three
    // file headers are the first three places it stands.
    std::string salt = good.substr(20, 8);
    std::vector<size_t> heads;
    for (size_t at = good.find(salt); at != std::string::npos && heads.size() < 3; at = good.find(salt, at + 1))
      heads.push_back(at);
    ASSERT_EQ(heads.size(), 3u);
    // Also the plain main header, damaged where its flags still say that
    // the headers are encrypted: its CRC and the authenticity position.
    std::vector<size_t> places = {7, 16};
    for (size_t head : heads) places.push_back(head + 8 + 5);
    for (size_t at : places) {
      SCOPED_TRACE(std::string(layout.what) + " at " + std::to_string(at));
      dir.Write("bad.kez", Flip(good, at));
      std::remove((dir / "_recover.kez").c_str());
      RunResult r = dir.Run({"r", "-psecret", "-y", "bad.kez"});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_TRUE(Has(r.out, "Data recovery record found")) << r.out;
      EXPECT_EQ(dir.Read("_recover.kez"), good);
    }
  }
}

// The record's table of sector checksums is copied, not protected: where
// the parity agrees with a sector as it stands, the checksum stored for it
// is what was damaged, and the copy gets it anew, so that the rewrites that
// check the record accept the copy.
TEST(RepairE2E, DamagedChecksumsOfTheRecordAreMendedInTheCopy) {
  TempDir dir;
  dir.Write("a.bin", RandomBytes(9000, 5));
  ASSERT_EQ(dir.Run({"a", "-rr3", "-idp", "rr.kez", "a.bin"}).exitCode, 0);
  std::string good = dir.Read("rr.kez");
  size_t table = good.find("Protect+") - 34 + 54;
  struct Case {
    const char* what;
    std::vector<size_t> offsets;
  } cases[] = {
      {"one checksum", {table + 6}},
      {"checksums of two sectors and a data byte", {table + 1, table + 20, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    for (size_t at : c.offsets) bad = Flip(bad, at);
    dir.Write("bad.kez", bad);
    std::remove((dir / "_recover.kez").c_str());
    RunResult r = dir.Run({"r", "-y", "bad.kez"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "cannot recover data")) << r.out;
    EXPECT_TRUE(dir.Read("_recover.kez") == good);
    EXPECT_EQ(dir.Run({"k", "_recover.kez"}).exitCode, 0);
  }
}

// Within the last sectors before the record a sector's checksum is matched
// without confirmation, and damage there could be taken for bytes inserted
// or lost: these single changed bytes were, and left the sector unmended.
TEST(RepairE2E, DamageNearTheRecordIsNotTakenForAShift) {
  TempDir dir;
  dir.Write("a.bin", RandomBytes(12000, 11));
  // An odd second needs the extended time field: a fixed odd time keeps the
  // record where the offsets below expect it, whatever the clock says.
  struct timespec times[2] = {{1798347601, 0}, {1798347601, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.bin").c_str(), times, 0), 0);
  ASSERT_EQ(dir.Run({"a", "-rr3", "-idp", "rr.kez", "a.bin"}).exitCode, 0);
  std::string good = dir.Read("rr.kez");
  ASSERT_EQ(good.find("Protect+") - 34, 12059u);  // where the record starts
  for (size_t at : {10574, 10949, 11441}) {
    SCOPED_TRACE(at);
    dir.Write("bad.kez", Flip(good, at));
    std::remove((dir / "_recover.kez").c_str());
    RunResult r = dir.Run({"r", "-y", "bad.kez"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.Exists("_recover.kez") && dir.Read("_recover.kez") == good) << r.out;
  }
}

// An old-format archive: the 4-byte marker, a 7-byte main header and one
// stored file.
std::string OldFormatArchive() {
  std::string name = "OLD.TXT";
  std::string data = "hello";
  std::string a = std::string("KU~^", 4) + std::string("\x07\x00\x00", 3);
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
  };
  a += le(uint32_t(data.size()), 4) + le(uint32_t(data.size()), 4) + le(0, 2) + le(21 + uint32_t(name.size()), 2) +
       le(0x21000000, 4) + le(0x20, 1) + le(0, 1) + le(2, 1) + le(uint32_t(name.size()), 1) + le(0, 1);
  return a + name + data;
}

// Where the record of an archive with encrypted headers and an end block
// starts: its header takes 72 bytes, then 2 bytes for each sector before
// it and 512 for each of its parity sectors, then the 24-byte end block.
size_t EncryptedRecordStart(const std::string& archive, size_t parity) {
  for (size_t start = archive.size(); start > 0; --start)
    if (start + 72 + 2 * ((start + 511) / 512) + 512 * parity + 24 == archive.size()) return start;
  return 0;
}

// A repair that cannot mend what it was given says so and does not end
// with success.
TEST(RepairE2E, WhatCannotBeRepairedEndsWithAnExitCode) {
  TempDir dir;
  dir.Write("a.bin", RandomBytes(6000, 4));
  ASSERT_EQ(dir.Run({"a", "-hpsecret", "-rr1", "-idp", "hp.kez", "a.bin"}).exitCode, 0);
  std::string hp = dir.Read("hp.kez");
  ASSERT_EQ(dir.Run({"a", "-rr1", "-idp", "plain.kez", "a.bin"}).exitCode, 0);
  std::string plain = dir.Read("plain.kez");
  // Two sectors of the one parity group of a one-sector record, damaged at
  // the same offsets in different bits: neither can be told from the other.
  std::string twoSectors = plain;
  for (size_t i = 100; i < 116; ++i) {
    twoSectors[i] = char(twoSectors[i] ^ 0x10);
    twoSectors[1024 + i] = char(twoSectors[1024 + i] ^ 0x01);
  }
  struct Case {
    const char* what;
    std::string bytes;
    int exitCode;
    const char* says;
  } cases[] = {
      {"old format", OldFormatArchive(), 1, "Cannot repair archive with old format"},
      {"sectors the record cannot mend", twoSectors, 3, "cannot recover data"},
      {"encrypted headers, record header damaged", Flip(hp, EncryptedRecordStart(hp, 1) + 8 + 5), 3,
       "No files found"},
      // No record covers its own block and the end block behind it: a copy
      // that keeps them damaged or cut is not mended.
      {"end block behind the record damaged", Flip(plain, plain.size() - 3), 3, "the file header is corrupt"},
      {"encrypted end block damaged", Flip(hp, hp.size() - 3), 3, "the file header is corrupt"},
      {"record cut short", plain.substr(0, plain.size() - 10), 3, "Unexpected end of archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("bad.kez", c.bytes);
    RunResult r = dir.Run({"r", "-psecret", "-y", "bad.kez"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, c.says)) << r.out << r.err;
    EXPECT_EQ(dir.Read("bad.kez"), c.bytes);
  }
}

}  // namespace
