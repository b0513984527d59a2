/*
 * Checks the exact text PrintAttributes writes to stdout for pairs of attribute value and host
 * number, one table row at a time.
 */
#include "extract/listing.h"

#include <gtest/gtest.h>

#include <string>


namespace {

std::string AttributeColumn(uint32_t attributes, uint32_t host) {
  testing::internal::CaptureStdout();
  PrintAttributes(attributes, host);
  return testing::internal::GetCapturedStdout();
}

// Hosts 0, 1, 2 and 4 expect letters padded to ten characters, the width of the mode strings for 3
// and 5. For example, 0x41ED is octal 040755: a directory with rwxr-xr-x.
TEST(ListingAttributes, EveryHostForm) {
  struct Case {
    uint32_t attributes;
    uint32_t host;
    const char* expected;
  } cases[] = {
      {0x00, 0, "  ......  "},
      {0x3F, 1, "  VDRHSA  "},
      {0x21, 2, "  ..R..A  "},
      {0x10, 4, "  .D....  "},
      {0x41ED, 3, "drwxr-xr-x"},
      {0xA1FF, 3, "lrwxrwxrwx"},
      {0x81A4, 5, "-rw-r--r--"},
      {0x89ED, 3, "-rwsr-xr-x"},  // set-user-id with owner execute
      {0x89A4, 3, "-rwSr--r--"},  // set-user-id without it
      {0x85ED, 3, "-rwxr-sr-x"},
      {0x85E4, 3, "-rwxr-Sr--"},
      {0x83FF, 3, "-rwxrwxrwx"},  // the sticky bit is not shown
      {0x20, 6, ""},              // WinCE and above: no column
      {0x20, 200, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AttributeColumn(c.attributes, c.host), c.expected) << std::hex << c.attributes << " host " << c.host;
}

}  // namespace
