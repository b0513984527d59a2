#include <gtest/gtest.h>

#include "update/archive_edit.h"

namespace {

TEST(MapWildcardName, PatternsBuildNewNames) {
  struct Case {
    const char* source;
    const char* pattern;
    const char* result;
  } cases[] = {
      {"x.txt", "*.bak", "x.bak"},
      {"x.tar.txt", "*.bak", "x.bak"},        // the star stops at the first dot, the dot skips to the last
      {"x.tar.txt", "*.*.bak", "x.tar.bak"},
      {"a.txt", "b.txt", "b.txt"},
      {"abc", "?x*", "axbc"},
      {"noext", "*.old", "noext.old"},
  };
  for (const Case& c : cases) {
    char out[1024];
    MapWildcardName(c.source, c.pattern, out, 1023);
    EXPECT_STREQ(out, c.result) << c.source << " with " << c.pattern;
  }
  char small[8];
  MapWildcardName("abcdefghij", "*", small, 4);
  EXPECT_STREQ(small, "abcd");
}

}  // namespace
