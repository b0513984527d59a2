// Authenticity information end to end: -av signs with the signer settings,
// listing and testing verify, and any change to the signed bytes is caught.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// A test-only key pair for certificates and one for the signer; the
// certificate signs the owner name followed by the signer's public key.
const char kVerifyKey[] = "51a375f92326c7c13ed2ddb02c722168024837b283811398f5fb429730f84681";
// SetUp writes this text to signer.txt and names that file in KEZ32_SIGNER. The tests look for the
// owner line after "by", and the certificate covers the owner name, so a new name needs a new
// certificate here and a new expected text there.
const char kSignerSettings[] =
    "owner=Test Owner\n"
    "private=kez32 e2e signer key\n"
    "public=3aae368f7798b9eab81421007135648b0d8829ddd81a84ba4b9f35039b01f3c0\n"
    "certificate=60a0feb650c6f88586ba26cfb4c099f99588ed102fc5af4cbe48373c4d927ba7a39af8d1e181a4"
    "bed2cab9ae3af411fd5667b18a5df45271a57f39f01d\n";

// Makes a signed archive and leaves the test when that failed or was skipped.
#define MAKE_SIGNED(...)                          \
  do {                                            \
    MakeSigned(__VA_ARGS__);                      \
    if (IsSkipped() || HasFatalFailure()) return; \
  } while (0)

// Ends in a space, and the tests append " OK" or " Failed" with a space of their own, so the text
// they match has two spaces before the result.
const char kVerifying[] = "Verifying authenticity information ... ";
const char kAdding[] = "Adding authenticity verification";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Auth : public ::testing::Test {
 protected:
  // Runs before each test. f1 is random, so it does not compress and its bytes fill the start of
  // the archive; f2 is 28890 bytes of numbered lines. Stored together they take 78890 bytes, which
  // with -v20k is more than three volumes and less than four, as the volume test needs.
  void SetUp() override {
    dir_.Write("signer.txt", kSignerSettings);
    dir_.Write("f1", e2e::RandomBytes(50000, 1));
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + "\n";
    dir_.Write("f2", lines);
    env_ = {"KEZ32_SIGNER=" + (dir_ / "signer.txt"),
            std::string("KEZ32_AV_VERIFY_KEY=") + kVerifyKey};
  }
  // Passes both settings in env_. A test that must do without the signer or the verification key
  // calls dir_.Run directly instead.
  e2e::RunResult Run(const std::vector<std::string>& args) const {
    return dir_.Run(args, "", env_);
  }
  // Creates a signed archive; skips the test when this build has no
  // authenticity writer installed.
  void MakeSigned(const std::string& name, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"a", "-av"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The extra switches stand before the archive name, and the two input files come last.
    args.insert(args.end(), {name, "f1", "f2"});
    e2e::RunResult made = Run(args);
    // A failed assertion or a skip returns from this method only, so tests go through MAKE_SIGNED,
    // which checks for both and leaves the test body as well.
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    if (!Has(made.out, kAdding))
      GTEST_SKIP() << "authenticity writers are not installed at start-up";
  }

  // gtest builds a new fixture for each test, so no archive carries over from one test to the
  // next.
  e2e::TempDir dir_;
  std::vector<std::string> env_;
};

TEST_F(Auth, SignedArchiveListsAndTestsOk) {
  struct Case {
    const char* name;
    std::vector<std::string> makeSwitches;
    std::vector<std::string> readSwitches;
  };
  // The switches for making and for reading differ in the last row only: an archive made with -hp
  // needs the password again, as -p, before it can be listed or tested.
  const Case cases[] = {
      {"plain.kez", {}, {}},
      {"recovery.kez", {"-rr3"}, {}},
      {"heads.kez", {"-hpsecret"}, {"-psecret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MAKE_SIGNED(c.name, c.makeSwitches);
    std::vector<std::string> listArgs = {"l"};
    std::vector<std::string> testArgs = {"t"};
    for (const std::string& s : c.readSwitches) {
      listArgs.push_back(s);
      testArgs.push_back(s);
    }
    listArgs.push_back(c.name);
    testArgs.push_back(c.name);
    e2e::RunResult listed = Run(listArgs);
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_TRUE(Has(listed.out, std::string(kVerifying) + " OK")) << listed.out;
    // The line breaks around the name pin it to a line of its own, so the name showing up
    // elsewhere in the listing does not satisfy the check.
    EXPECT_TRUE(Has(listed.out, "\n\nArchive " + std::string(c.name) + "\ncreated at "))
        << listed.out;
    EXPECT_TRUE(Has(listed.out, "\nby Test Owner\n")) << listed.out;

    e2e::RunResult tested = Run(testArgs);
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
    EXPECT_TRUE(Has(tested.out, std::string(kVerifying) + " OK")) << tested.out;
    EXPECT_TRUE(Has(tested.out, "All OK")) << tested.out;
  }
}

TEST_F(Auth, DamagedCopiesFail) {
  MAKE_SIGNED("x.kez");
  std::string original = dir_.Read("x.kez");
  // The main header's AuthPos field, 7 bytes into it after the marker.
  size_t authPos = size_t(uint8_t(original[16])) | size_t(uint8_t(original[17])) << 8 |
                   size_t(uint8_t(original[18])) << 16 | size_t(uint8_t(original[19])) << 24;
  // Also keeps authPos - 1 in the table below from wrapping round when the field is zero.
  ASSERT_GT(authPos, 100u);
  ASSERT_LT(authPos, original.size());
  EXPECT_EQ(uint8_t(original[authPos + 2]), 0x7A);  // the "AV" data header

  struct Case {
    const char* what;
    size_t offset;
  };
  // The three offsets lie in f1's data, on the last byte ahead of the record, and in the record
  // itself, so both a gap in the signed range and an unchecked record would show up.
  const Case cases[] = {
      {"stored file data", 2000},
      {"last byte before the record", authPos - 1},
      {"inside the record", authPos + 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = original;
    // Flipping one bit changes the byte whatever its value was. Each case starts from the original
    // again, so it holds exactly one changed bit.
    damaged[c.offset] = char(damaged[c.offset] ^ 0x01);
    dir_.Write("bad.kez", damaged);
    e2e::RunResult listed = Run({"l", "bad.kez"});
    EXPECT_NE(listed.exitCode, 0);
    EXPECT_FALSE(Has(listed.out, " OK")) << listed.out;
    EXPECT_TRUE(Has(listed.err + listed.out, "Invalid authenticity information")) << listed.err;
    EXPECT_FALSE(Has(listed.out, "\nby Test Owner")) << listed.out;
  }
}

TEST_F(Auth, CertificateMustMatchVerificationKey) {
  MAKE_SIGNED("x.kez");
  // The built-in verification key did not certify the test signer.
  e2e::RunResult listed = dir_.Run({"l", "x.kez"}, "", {"KEZ32_SIGNER=" + (dir_ / "signer.txt")});
  // The archive is intact, so the failure comes from the key alone. Only KEZ32_SIGNER is passed in
  // this run, which leaves the program without the test's verification key.
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_TRUE(Has(listed.out, std::string(kVerifying) + " Failed")) << listed.out;
}

TEST_F(Auth, SwitchOffAndRewrite) {
  MAKE_SIGNED("x.kez");
  e2e::RunResult quiet = Run({"l", "-av-", "x.kez"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_FALSE(Has(quiet.out, "authenticity")) << quiet.out;
  EXPECT_FALSE(Has(quiet.out, "Test Owner")) << quiet.out;

  // An update without -av drops the record and its pointer.
  dir_.Write("f3", "new file\n");
  e2e::RunResult added = Run({"a", "x.kez", "f3"});
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  std::string rewritten = dir_.Read("x.kez");
  // These are the same four bytes that DamagedCopiesFail reads as the position of the record; zero
  // means there is none.
  EXPECT_EQ(rewritten.substr(16, 4), std::string(4, '\0'));
  e2e::RunResult listed = Run({"l", "x.kez"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_FALSE(Has(listed.out, "authenticity")) << listed.out;

  // Signing again on update verifies.
  e2e::RunResult resigned = Run({"a", "-av", "x.kez", "f3"});
  ASSERT_EQ(resigned.exitCode, 0) << resigned.out << resigned.err;
  EXPECT_TRUE(Has(Run({"t", "x.kez"}).out, std::string(kVerifying) + " OK"));
}

// Every rewrite signs the archive as it ends up: the main header says
// whether a recovery record follows before the signature is made.
TEST_F(Auth, SignedRewritesVerify) {
  dir_.Write("f3", "new file\n");
  dir_.Write("note.txt", "comment\n");
  const std::vector<std::string> rewrites[] = {
      {"k", "-av", "x.kez"},
      {"a", "-av", "x.kez", "f3"},
      {"d", "-av", "x.kez", "f1"},
      {"c", "-av", "-znote.txt", "x.kez"},
      {"rn", "-av", "x.kez", "f2", "g2"},
      {"cf", "-av", "x.kez", "f2"},
      {"rr-", "-av", "x.kez"},
      {"rr2", "-av", "x.kez"}};
  // Two kinds of archive times eight commands gives sixteen runs. The rr- and rr2 rows matter
  // most, since they change whether or how a recovery record follows the signed part.
  for (const char* protection : {"-rr-", "-rr3"}) {
    for (const std::vector<std::string>& rewrite : rewrites) {
      SCOPED_TRACE(std::string(protection) + " " + rewrite[0]);
      // Without this, the "a" command in MakeSigned would update the archive left by the previous
      // round instead of making a new one. On the first round there is nothing to remove, and the
      // result is ignored.
      std::remove((dir_ / "x.kez").c_str());
      MAKE_SIGNED("x.kez", {protection});
      e2e::RunResult done = dir_.Run(rewrite, "a note", env_);
      ASSERT_EQ(done.exitCode, 0) << done.out << done.err;
      // Shows that the rewrite itself signed the archive, apart from the check below that the
      // signature is good.
      EXPECT_TRUE(Has(done.out, kAdding)) << done.out;
      e2e::RunResult tested = Run({"t", "x.kez"});
      EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
      EXPECT_TRUE(Has(tested.out, std::string(kVerifying) + " OK")) << tested.out;
    }
  }
}

TEST_F(Auth, WideArchiveNameAndMissingSettings) {
  // The two escapes are the UTF-8 form of one non-ASCII letter. A hex escape takes in every hex
  // digit after it, so the dot that follows is what ends the second one.
  MAKE_SIGNED("\xC3\xA4.kez");
  e2e::RunResult listed = Run({"l", "\xC3\xA4.kez"});
  EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  EXPECT_TRUE(Has(listed.out, std::string(kVerifying) + " OK")) << listed.out;
  EXPECT_TRUE(Has(listed.out, "\n\nArchive \xC3\xA4.kez\n")) << listed.out;

  // Without signer settings the archive is made unsigned, with a warning.
  e2e::RunResult unsigned_ = dir_.Run({"a", "-av", "u.kez", "f2"});
  // Exit code 1 stands for the warning; the archive is still written, and the test below finds it
  // whole.
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_FALSE(Has(unsigned_.out, kAdding));
  EXPECT_TRUE(Has(dir_.Run({"t", "u.kez"}).out, "All OK"));
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(Auth, EveryVolumeOfASignedSetIsVerified) {
  MAKE_SIGNED("set.kez", {"-m0", "-v20k"});
  const char* volumes[] = {"set.part1.kez", "set.part2.kez", "set.part3.kez", "set.part4.kez"};
  for (const char* v : volumes) ASSERT_TRUE(dir_.Exists(v)) << v;
  const std::string ok = std::string(kVerifying) + " OK";
  e2e::RunResult tested = Run({"t", "-idp", volumes[0]});
  EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
  // One result for each volume; a plain search would pass even if only the first volume had been
  // verified.
  EXPECT_EQ(Count(tested.out, ok), 4u) << tested.out;
  e2e::RunResult listed = Run({"l", "-v", volumes[0]});
  EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  EXPECT_EQ(Count(listed.out, ok), 4u) << listed.out;
  e2e::RunResult bare = Run({"lb", "-v", volumes[0]});
  EXPECT_EQ(bare.exitCode, 0) << bare.out << bare.err;
  EXPECT_FALSE(Has(bare.out, "authenticity")) << bare.out;  // names only

  // A later volume changed after signing fails, whichever command reads it.
  std::string second = dir_.Read(volumes[1]);
  second[second.size() / 2] = char(second[second.size() / 2] ^ 0x01);
  dir_.Write(volumes[1], second);
  dir_.MakeDir("out");
  const std::vector<std::string> commands[] = {
      {"l", "-v", volumes[0]}, {"t", "-idp", volumes[0]}, {"x", "-idp", "-y", volumes[0], "out/"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    e2e::RunResult r = Run(args);
    EXPECT_NE(r.exitCode, 0);
    // Exactly one failure: the intact volumes must not be reported along with the changed one.
    EXPECT_EQ(Count(r.out, std::string(kVerifying) + " Failed"), 1u) << r.out;
    EXPECT_EQ(Count(r.err, "Invalid authenticity information"), 1u) << r.err;
  }
}

}  // namespace
