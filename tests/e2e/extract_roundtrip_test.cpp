// Extraction of archives the program itself made: compressed, solid,
// encrypted and split archives come back byte for byte, and the password
// questions behave as the user answers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;

std::string TextData() {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of a text that compresses\n";
  return text;
}

void WriteSources(const TempDir& dir) {
  dir.Write("src/text.txt", TextData());
  dir.Write("src/random.bin", e2e::RandomBytes(150000, 3));
  dir.Write("src/sub/small.txt", "small");
  dir.Write("src/empty.txt", "");
}

std::vector<std::string> Volumes(const TempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& f : dir.List())
    if (f.rfind("arc", 0) == 0) names.push_back(f);
  return names;
}

TEST(ExtractRoundTripE2E, EveryArchiveKindComesBackWhole) {
  const std::vector<std::vector<std::string>> optionSets = {
      {},       {"-s"},          {"-m5", "-s"},         {"-pSecret"},          {"-s", "-pSecret"},
      {"-hpSecret"}, {"-v100k"}, {"-s", "-v60k", "-pSecret"}, {"-m0", "-pSecret"},
  };
  for (const std::vector<std::string>& options : optionSets) {
    std::string label;
    for (const std::string& o : options) label += o + " ";
    TempDir dir;
    WriteSources(dir);
    std::vector<std::string> add = {"a", "-r", "-idp"};
    add.insert(add.end(), options.begin(), options.end());
    add.insert(add.end(), {"arc.kez", "src"});
    ASSERT_EQ(dir.Run(add).exitCode, 0) << label;
    std::vector<std::string> volumes = Volumes(dir);
    ASSERT_FALSE(volumes.empty()) << label;

    std::vector<std::string> extract = {"x", "-idp"};
    extract.insert(extract.end(), options.begin(), options.end());
    extract.insert(extract.end(), {volumes.front(), "out/"});
    RunResult x = dir.Run(extract);
    EXPECT_EQ(x.exitCode, 0) << label << x.err;
    EXPECT_TRUE(dir.Read("out/src/text.txt") == TextData()) << label;
    EXPECT_TRUE(dir.Read("out/src/random.bin") == e2e::RandomBytes(150000, 3)) << label;
    EXPECT_EQ(dir.Read("out/src/sub/small.txt"), "small") << label;
    EXPECT_TRUE(dir.Exists("out/src/empty.txt")) << label;

    std::vector<std::string> test = {"t", "-idp"};
    test.insert(test.end(), options.begin(), options.end());
    test.push_back(volumes.back());  // a later volume restarts at the first
    RunResult t = dir.Run(test);
    EXPECT_EQ(t.exitCode, 0) << label << t.err;
    EXPECT_NE(t.out.find("\nAll OK"), std::string::npos) << label << t.out;
  }
}

TEST(ExtractRoundTripE2E, PasswordQuestions) {
  TempDir dir;
  dir.Write("a.txt", "one");
  dir.Write("b.txt", "two");
  dir.Write("c.txt", "three");
  ASSERT_EQ(dir.Run({"a", "-idp", "-pSecret", "enc.kez", "a.txt", "b.txt", "c.txt"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"a", "-idp", "-s", "-pSecret", "solid.kez", "a.txt", "b.txt", "c.txt"}).exitCode, 0);

  // Asked for the first file, then whether to keep it for each later one.
  RunResult asked = dir.Run({"x", "-idp", "enc.kez", "o1/"}, "Secret\ny\ny\n");
  EXPECT_EQ(asked.exitCode, 0) << asked.err;
  EXPECT_EQ(dir.Read("o1/c.txt"), "three");
  EXPECT_NE(asked.err.find("Enter password for a.txt"), std::string::npos) << asked.err;
  EXPECT_NE(asked.err.find("\nb.txt - use current password ?"), std::string::npos) << asked.err;

  // All stops the questions.
  RunResult all = dir.Run({"x", "-idp", "enc.kez", "o2/"}, "Secret\na\n");
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.err.find("c.txt - use current password"), std::string::npos) << all.err;
  EXPECT_EQ(dir.Read("o2/c.txt"), "three");

  // Files inside a solid group are not asked about.
  RunResult solid = dir.Run({"x", "-idp", "solid.kez", "o3/"}, "Secret\n");
  EXPECT_EQ(solid.exitCode, 0) << solid.err;
  EXPECT_EQ(solid.err.find("use current password"), std::string::npos) << solid.err;
  EXPECT_EQ(dir.Read("o3/b.txt"), "two");

  // A password piped in serves every file: at the end of input the
  // question keeps it.
  RunResult piped = dir.Run({"x", "-idp", "enc.kez", "o5/"}, "Secret\n");
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(dir.Read("o5/c.txt"), "three");

  // With the password given nothing is asked; at the end of input the
  // question ends the run.
  RunResult given = dir.Run({"t", "-idp", "-pSecret", "enc.kez"});
  EXPECT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(given.err.find("password"), std::string::npos) << given.err;
  EXPECT_EQ(dir.Run({"x", "-idp", "enc.kez", "o4/"}).exitCode, 255);
  EXPECT_FALSE(dir.Exists("o4/a.txt"));
}

TEST(ExtractRoundTripE2E, WrongPasswordIsACrcError) {
  TempDir dir;
  dir.Write("a.txt", TextData());
  ASSERT_EQ(dir.Run({"a", "-idp", "-pSecret", "enc.kez", "a.txt"}).exitCode, 0);
  RunResult r = dir.Run({"x", "-idp", "-pWrong", "enc.kez", "out/"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("\nEncrypted file:  CRC failed in a.txt (password incorrect ?)"), std::string::npos)
      << r.err;
  EXPECT_FALSE(dir.Exists("out/a.txt"));
}

}  // namespace

namespace {

TEST(ExtractRoundTripE2E, ArchiveCommentInListings) {
  TempDir dir;
  dir.Write("a.txt", "data");
  dir.Write("note.txt", "Remember this");
  ASSERT_EQ(dir.Run({"a", "-idp", "-znote.txt", "c.kez", "a.txt"}).exitCode, 0);
  // Shown above the headline and, as a data header before the first file,
  // once more as a note.
  RunResult l = dir.Run({"l", "c.kez"});
  EXPECT_NE(l.out.find("\nComment: Remember this"), std::string::npos) << l.out;
  size_t first = l.out.find("Remember this");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(l.out.find("Remember this", first + 1), std::string::npos) << l.out;
  RunResult quiet = dir.Run({"l", "-c-", "c.kez"});
  EXPECT_EQ(quiet.out.find("Remember this"), std::string::npos) << quiet.out;
  RunResult bare = dir.Run({"lb", "c.kez"});
  EXPECT_EQ(bare.out, "a.txt\n");
}

}  // namespace
