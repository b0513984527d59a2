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
      // A pattern with a folder maps the name parts and names the folder once.
      {"s\\f.txt", "s/*.bak", "s/f.bak"},
      {"s\\f.txt", "*.bak", "s\\f.bak"},
      {"s\\f.tar.txt", "t\\*.*.bak", "t\\f.tar.bak"},
      {"s\\sub", "s/new", "s/new"},
      {"a.txt", "sub/b.txt", "sub/b.txt"},
      {"s\\f.txt", "*/g.txt", "s\\f.txt/g.txt"},  // a folder with wildcards maps as a whole
  };
  for (const Case& c : cases) {
    char out[1024];
    MapWildcardName(c.source, c.pattern, out, 1023);
    EXPECT_STREQ(out, c.result) << c.source << " with " << c.pattern;
  }
  char small[8];
  MapWildcardName("abcdefghij", "*", small, 4);
  EXPECT_STREQ(small, "abcd");
  MapWildcardName("s\\abcdef", "long/*", small, 7);
  EXPECT_STREQ(small, "long/ab");
}

}  // namespace
