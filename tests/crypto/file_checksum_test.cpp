/*
 * Checks a file's CRC-32 against known values and one computed in memory. Each case goes through a
 * real temporary file, whose read position must come out as it went in.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "base/file.h"
#include "crypto/crc32.h"
#include "crypto/file_checksum.h"

namespace {

std::string TempFileWith(const std::string& bytes) {
  char name[] = "/tmp/kezcrc.XXXXXX";
  int fd = mkstemp(name);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return name;
}

TEST(ChecksumFileCrc32, WholeFilePartAndEmptyKeepThePosition) {
  BuildCrcTable();
  struct Case {
    std::string content;
    int64_t size;
    uint32_t expected;
  } cases[] = {
      {"", kCopyToEnd, 0},
      {"123456789", kCopyToEnd, 0xCBF43926},
      {"123456789xyz", 9, 0xCBF43926},
      {std::string(200000, 'a'), 150000, 0},  // filled in below
  };
  {
    std::string part(150000, 'a');
    // Crc32Update works on the raw register, so the caller supplies the initial all-ones value and
    // the final complement.
    cases[3].expected = ~Crc32Update(0xFFFFFFFF, part.data(), part.size());
  }
  for (const Case& c : cases) {
    std::string name = TempFileWith(c.content);
    File f;
    ASSERT_TRUE(f.Open(name.c_str()));
    // The expected values count from offset 0, so the checksum must ignore this position and then
    // restore it.
    if (!c.content.empty()) f.Seek(3);
    EXPECT_EQ(ChecksumFileCrc32(&f, c.size), c.expected);
    EXPECT_EQ(f.Tell(), c.content.empty() ? 0 : 3);
    f.Close();
    unlink(name.c_str());
  }
}

}  // namespace
