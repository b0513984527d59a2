// A link already standing in the destination never carries an extracted
// entry outside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/driver.h"

namespace {

TEST(ExtractLinksE2E, AFolderThatIsALinkIsNotWrittenThrough) {
  e2e::TempDir dir;
  dir.Write("src/sub/pw.txt", "secret");
  dir.MakeDir("dest");
  dir.MakeDir("elsewhere");
  ASSERT_EQ(dir.Run({"a", "-r", "-ep1", "a.kez", "src/sub"}).exitCode, 0);
  ASSERT_EQ(symlink("../elsewhere", (dir / "dest/sub").c_str()), 0);
  e2e::RunResult x = dir.Run({"x", "-y", "a.kez", "dest/"});
  EXPECT_EQ(x.exitCode, 9) << x.out << x.err;
  EXPECT_FALSE(dir.Exists("elsewhere/pw.txt"));
}

}  // namespace
