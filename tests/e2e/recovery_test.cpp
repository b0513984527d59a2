// End-to-end runs of the recovery record, the repair command and recovery
// volumes on real archives that the program made and that we then damage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::RunResult;
using e2e::TempDir;

std::string Lines(int n, int from) {
  std::string s;
  for (int i = from; i < from + n; ++i) s += "line " + std::to_string(i) + " of the test data\n";
  return s;
}

void Poke(const TempDir& dir, const std::string& name, size_t at, const std::string& bytes) {
  std::string data = dir.Read(name);
  ASSERT_LE(at + bytes.size(), data.size());
  data.replace(at, bytes.size(), bytes);
  dir.Write(name, data);
}

TEST(RecoveryE2E, RecordMendsDamagedSectorsByteForByte) {
  TempDir dir;
  dir.Write("big.bin", RandomBytes(200000, 5));
  dir.Write("text.txt", Lines(3000, 0));
  ASSERT_EQ(dir.Run({"a", "-rr3", "-idp", "rr.kez", "big.bin", "text.txt"}).exitCode, 0);
  std::string good = dir.Read("rr.kez");
  dir.Write("bad.kez", good);
  Poke(dir, "bad.kez", 5000, "XXXXXXXXXXXXXXXX");
  Poke(dir, "bad.kez", 150000, "YYYY");
  EXPECT_EQ(dir.Run({"t", "bad.kez"}).exitCode, 3);
  RunResult r = dir.Run({"r", "bad.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Data recovery record found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("damaged - data recovered"), std::string::npos) << r.out;
  EXPECT_EQ(dir.Read("_recover.kez"), good);
  EXPECT_EQ(dir.Read("bad.kez").size(), good.size());  // the damaged archive is never changed
}

TEST(RecoveryE2E, RecordSurvivesInsertedBytes) {
  TempDir dir;
  dir.Write("noise.bin", RandomBytes(20000, 7));
  ASSERT_EQ(dir.Run({"a", "-rr5", "-idp", "rr.kez", "noise.bin"}).exitCode, 0);
  std::string good = dir.Read("rr.kez");
  std::string shifted = good;
  shifted.insert(3000, "INSERTED!");
  dir.Write("bad.kez", shifted);
  RunResult r = dir.Run({"r", "bad.kez"});
  // Reading the shifted archive warns about its damaged blocks (exit code 1).
  EXPECT_LE(r.exitCode, 1) << r.out;
  EXPECT_EQ(dir.Read("_recover.kez"), good);
}

TEST(RecoveryE2E, ReconstructionByHeaderScan) {
  TempDir dir;
  dir.Write("a.txt", Lines(800, 1));
  dir.Write("c.txt", Lines(9000, 2));
  ASSERT_EQ(dir.Run({"a", "-idp", "plain.kez", "a.txt", "c.txt"}).exitCode, 0);
  std::string data = dir.Read("plain.kez");
  data.replace(9, 4, "ZZZZ");  // the main header
  dir.Write("bad.kez", data);
  RunResult r = dir.Run({"r", "-y", "bad.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Data recovery record not found"), std::string::npos);
  EXPECT_NE(r.out.find("Found  a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Found  c.txt"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("_recover.kez"));
  dir.MakeDir("out");
  ASSERT_EQ(dir.Run({"e", "_reconst.kez", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/a.txt"), Lines(800, 1));
  EXPECT_EQ(dir.Read("out/c.txt"), Lines(9000, 2));
}

TEST(RecoveryE2E, RecoveryVolumesRebuildAnyMissingVolumes) {
  TempDir dir;
  dir.Write("data.bin", RandomBytes(60000, 9));
  RunResult made = dir.Run({"a", "-m0", "-v20k", "-idp", "set.kez", "data.bin"});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  std::vector<std::string> volumes;
  for (const std::string& n : dir.List())
    if (n.find(".part") != std::string::npos) volumes.push_back(n);
  ASSERT_GE(volumes.size(), 3u) << made.out;
  RunResult rv = dir.Run({"rv2", "-idp", volumes[0]});
  ASSERT_EQ(rv.exitCode, 0) << rv.out << rv.err;
  std::vector<std::string> revs;
  for (const std::string& n : dir.List())
    if (n.size() > 4 && n.substr(n.size() - 4) == ".rev") revs.push_back(n);
  ASSERT_EQ(revs.size(), 2u) << rv.out;

  std::string first = dir.Read(volumes[0]);
  std::string second = dir.Read(volumes[1]);
  // Plain end blocks hold zeros where the trailer goes: no column is added.
  EXPECT_EQ(dir.Read(revs[0]).size(), first.size());
  unlink((dir / volumes[0]).c_str());
  unlink((dir / volumes[1]).c_str());
  RunResult rc = dir.Run({"rc", "-idp", volumes[2]});
  EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
  EXPECT_NE(rc.out.find("2 volumes missing"), std::string::npos) << rc.out;
  EXPECT_EQ(dir.Read(volumes[0]), first);
  EXPECT_EQ(dir.Read(volumes[1]).substr(0, second.size()), second);
  dir.MakeDir("out");
  RunResult x = dir.Run({"e", "-idp", volumes[0], "out/"});
  EXPECT_EQ(x.exitCode, 0) << x.out;
  EXPECT_EQ(dir.Read("out/data.bin"), RandomBytes(60000, 9));

  RunResult again = dir.Run({"rc", volumes[0]});
  EXPECT_NE(again.out.find("Nothing to reconstruct"), std::string::npos) << again.out;
}

TEST(RecoveryE2E, RecoveryVolumesRefusePlainArchives) {
  TempDir dir;
  dir.Write("a.txt", "abc");
  ASSERT_EQ(dir.Run({"a", "plain.kez", "a.txt"}).exitCode, 0);
  RunResult rv = dir.Run({"rv", "plain.kez"});
  EXPECT_NE(rv.err.find("plain.kez is not volume"), std::string::npos) << rv.out << rv.err;
}

// The fixed output names may be the damaged archive itself (r run again on
// a partly mended copy): that file is only ever read, whatever the answer.
TEST(RecoveryE2E, OutputNamedAsTheDamagedArchiveIsRefused) {
  struct Case {
    const char* archive;
    std::vector<std::string> args;  // "<abs>" stands for the folder's path
    const char* input;
    const char* refused;
  } cases[] = {
      {"_recover.kez", {"r", "-y", "_recover.kez"}, "", "_recover.kez"},
      {"_recover.kez", {"r", "<abs>/_recover.kez"}, "y\ny\n", "_recover.kez"},
      {"_reconst.kez", {"r", "-y", "_reconst.kez"}, "", "_reconst.kez"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    dir.Write("noise.bin", RandomBytes(20000, 9));
    bool withRecord = std::string(c.archive) == "_recover.kez";
    std::vector<std::string> add = {"a", "-idp", "made.kez", "noise.bin"};
    if (withRecord) add.insert(add.begin() + 1, "-rr3");
    ASSERT_EQ(dir.Run(add).exitCode, 0);
    std::string data = dir.Read("made.kez");
    data.replace(data.size() / 2, 8, "DAMAGED!");
    dir.Write(c.archive, data);
    std::vector<std::string> args = c.args;
    if (args.back().rfind("<abs>", 0) == 0) args.back() = dir.Path() + args.back().substr(5);

    RunResult r = dir.Run(args, c.input);
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(std::string("Cannot create ") + c.refused), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(dir.Read(c.archive) == data) << "the damaged archive changed";
    if (!withRecord) {
      EXPECT_FALSE(dir.Exists("_recover.kez"));
    }
  }
}

}  // namespace

namespace {

std::vector<std::string> FilesWith(const TempDir& dir, const std::string& part) {
  std::vector<std::string> names;
  for (const std::string& n : dir.List())
    if (n.find(part) != std::string::npos) names.push_back(n);
  return names;
}

// A set of at least three volumes of 60000 random bytes, protected by one
// recovery volume; returns the volume names in order.
std::vector<std::string> MakeProtectedSet(const TempDir& dir, const std::string& method) {
  dir.Write("data.bin", RandomBytes(60000, 9));
  RunResult made = dir.Run({"a", method, "-v20k", "-idp", "set.kez", "data.bin"});
  EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
  std::vector<std::string> volumes = FilesWith(dir, ".part");
  EXPECT_GE(volumes.size(), 3u) << made.out;
  RunResult rv = dir.Run({"rv1", "-idp", "set.part1.kez"});
  EXPECT_EQ(rv.exitCode, 0) << rv.out << rv.err;
  return volumes;
}

TEST(RecoveryE2E, DamagedMiddleVolumeOfStoredSetIsRebuilt) {
  // -m0 stores; -m3 on random data stores too, since nothing compresses.
  const char* methods[] = {"-m0", "-m3"};
  struct Damage {
    const char* what;
    void (*apply)(std::string& volume);
  } damages[] = {
      {"data byte", [](std::string& v) { v[v.size() / 2] = char(v[v.size() / 2] ^ 0x20); }},
      // The DataCrc field of the continuing file header, after marker and main header.
      {"file header", [](std::string& v) { v[20 + 16] = char(v[20 + 16] ^ 0x01); }},
      {"truncation", [](std::string& v) { v.resize(v.size() / 2); }},
      // The last byte, in the end block's reserved tail: only its header CRC shows it.
      {"end block", [](std::string& v) { v.back() = char(v.back() ^ 0x01); }},
  };
  for (const char* method : methods) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(method) + " " + d.what);
      TempDir dir;
      std::vector<std::string> volumes = MakeProtectedSet(dir, method);
      if (HasFailure()) return;
      std::string good = dir.Read(volumes[1]);
      std::string bad = good;
      d.apply(bad);
      dir.Write(volumes[1], bad);

      RunResult rc = dir.Run({"rc", "-idp", volumes[0]});
      EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
      EXPECT_NE(rc.out.find("ERROR: Bad archive " + volumes[1]), std::string::npos) << rc.out;
      EXPECT_NE(rc.out.find("1 volumes missing"), std::string::npos) << rc.out;
      EXPECT_TRUE(dir.Read(volumes[1]) == good);
      EXPECT_TRUE(dir.Read(volumes[1] + ".bad") == bad);
      RunResult t = dir.Run({"t", "-idp", volumes[0]});
      EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
    }
  }
}

// Flips a data byte of the second volume; returns what it then holds.
std::string DamageMiddleVolume(const TempDir& dir, const std::vector<std::string>& volumes) {
  std::string damaged = dir.Read(volumes[1]);
  damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x20);
  dir.Write(volumes[1], damaged);
  return damaged;
}

// Too few recovery volumes, or none that passes its own check: the run ends
// with an exit code and every volume keeps its name and bytes.
TEST(RecoveryE2E, ImpossibleReconstructionGivesBadVolumesTheirNamesBack) {
  struct Case {
    const char* what;
    bool damageRecoveryVolume;  // else a second volume is missing
    const char* says;
  } cases[] = {
      {"two volumes to rebuild from one recovery volume", false, "Reconstruction impossible"},
      {"the recovery volume damaged", true, "set.part1.rev        - CRC failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> volumes = MakeProtectedSet(dir, "-m0");
    if (HasFailure()) return;
    std::string damaged = DamageMiddleVolume(dir, volumes);
    if (c.damageRecoveryVolume) {
      std::string rev = dir.Read("set.part1.rev");
      rev[rev.size() / 2] = char(rev[rev.size() / 2] ^ 0x20);
      dir.Write("set.part1.rev", rev);
    } else {
      unlink((dir / volumes[2]).c_str());
    }
    std::vector<std::string> before = dir.List();

    RunResult rc = dir.Run({"rc", "-idp", volumes[0]});
    EXPECT_EQ(rc.exitCode, 3) << rc.out << rc.err;
    EXPECT_NE(rc.out.find(c.says), std::string::npos) << rc.out;
    EXPECT_EQ(dir.List(), before);
    EXPECT_TRUE(dir.Read(volumes[1]) == damaged);
  }
}

TEST(RecoveryE2E, NamesTakenByTheUserAreNeverReplaced) {
  // A file and a folder the user keeps under the ".bad" names: the damaged
  // volume steps aside to the first free name and both stay as they were.
  TempDir dir;
  std::vector<std::string> volumes = MakeProtectedSet(dir, "-m0");
  if (HasFailure()) return;
  std::string good = dir.Read(volumes[1]);
  std::string damaged = DamageMiddleVolume(dir, volumes);
  dir.Write(volumes[1] + ".bad", "kept by the user");
  dir.Write(volumes[1] + ".bad1/keep.txt", "in the way");

  RunResult rc = dir.Run({"rc", "-idp", volumes[0]});
  EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
  EXPECT_NE(rc.out.find("Renaming " + volumes[1] + " to " + volumes[1] + ".bad2"), std::string::npos) << rc.out;
  EXPECT_EQ(dir.Read(volumes[1] + ".bad"), "kept by the user");
  EXPECT_EQ(dir.Read(volumes[1] + ".bad1/keep.txt"), "in the way");
  EXPECT_TRUE(dir.Read(volumes[1] + ".bad2") == damaged);
  EXPECT_TRUE(dir.Read(volumes[1]) == good);
}

// Every file of the folder with its bytes (folders as names alone).
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& n : dir.List()) files[n] = n.back() == '/' ? "" : dir.Read(n);
  return files;
}

// Recovery volumes that no longer match the set rebuild a wrong volume:
// rc must find that out, say so and leave every file as it was.
TEST(RecoveryE2E, ParityThatNoLongerMatchesTheSetRebuildsNothing) {
  struct Case {
    const char* what;
    void (*change)(const TempDir& dir, const std::vector<std::string>& volumes);
    bool removeMiddle;  // the volume to rebuild; without it, the damaged one
  } cases[] = {
      {"k on the first volume",
       [](const TempDir& dir, const std::vector<std::string>& v) { ASSERT_EQ(dir.Run({"k", v[0]}).exitCode, 0); },
       true},
      {"c on the first volume",
       [](const TempDir& dir, const std::vector<std::string>& v) {
         dir.Write("note.txt", "a comment");
         ASSERT_EQ(dir.Run({"c", "-znote.txt", v[0]}).exitCode, 0);
       },
       true},
      {"rr on the last volume",
       [](const TempDir& dir, const std::vector<std::string>& v) { ASSERT_EQ(dir.Run({"rr", v[2]}).exitCode, 0); },
       true},
      {"bytes appended after the last volume",
       [](const TempDir& dir, const std::vector<std::string>& v) { dir.Write(v[2], dir.Read(v[2]) + "appended"); },
       true},
      {"the first volume of another set of that name",
       [](const TempDir& dir, const std::vector<std::string>& v) {
         dir.Write("other/data.bin", RandomBytes(60000, 10));
         ASSERT_EQ(dir.Run({"a", "-m0", "-v20k", "-idp", "-ep", "other/set.kez", "other/data.bin"}).exitCode, 0);
         dir.Write(v[0], dir.Read("other/" + v[0]));
       },
       true},
      {"rv over a damaged volume",
       [](const TempDir& dir, const std::vector<std::string>& v) {
         DamageMiddleVolume(dir, v);
         ASSERT_EQ(dir.Run({"rv1", "-y", "-idp", v[0]}).exitCode, 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> volumes = MakeProtectedSet(dir, "-m0");
    if (HasFailure()) return;
    c.change(dir, volumes);
    if (HasFailure()) return;
    if (c.removeMiddle) unlink((dir / volumes[1]).c_str());
    std::map<std::string, std::string> before = Snapshot(dir);

    RunResult rc = dir.Run({"rc", "-idp", volumes[0]});
    EXPECT_EQ(rc.exitCode, 3) << rc.out << rc.err;
    EXPECT_NE(rc.out.find(volumes[1] + " "), std::string::npos) << rc.out;
    EXPECT_NE(rc.out.find("Reconstruction impossible"), std::string::npos) << rc.out;
    EXPECT_EQ(rc.out.find("Done"), std::string::npos) << rc.out;
    EXPECT_TRUE(Snapshot(dir) == before) << "files changed";
  }
}

// A command that may change a volume (k, c, cf, rr) leaves the recovery
// volumes made before it behind. With one of them to spare, rc rebuilds the
// missing volume and the changed one as they were made; the changed one
// steps aside under its .bad name, and nothing is lost.
TEST(RecoveryE2E, ASpareRecoveryVolumeRebuildsAVolumeChangedSinceThen) {
  struct Case {
    const char* what;
    std::vector<std::string> (*command)(const std::vector<std::string>& volumes);
    int changed;  // the volume the command rewrites
  } cases[] = {
      {"k on the first volume", [](const std::vector<std::string>& v) { return std::vector<std::string>{"k", v[0]}; },
       0},
      {"c on the first volume",
       [](const std::vector<std::string>& v) { return std::vector<std::string>{"c", "-znote.txt", v[0]}; }, 0},
      {"cf in the first volume",
       [](const std::vector<std::string>& v) {
         return std::vector<std::string>{"cf", "-znote.txt", v[0], "data.bin"};
       },
       0},
      {"rr on the last volume", [](const std::vector<std::string>& v) { return std::vector<std::string>{"rr", v[2]}; },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> volumes = MakeProtectedSet(dir, "-m0");
    if (HasFailure()) return;
    ASSERT_EQ(volumes.size(), 3u);
    ASSERT_EQ(dir.Run({"rv2", "-y", "-idp", volumes[0]}).exitCode, 0);
    std::vector<std::string> made;
    for (const std::string& v : volumes) made.push_back(dir.Read(v));
    dir.Write("note.txt", "a comment");
    RunResult change = dir.Run(c.command(volumes));
    ASSERT_EQ(change.exitCode, 0) << change.out << change.err;
    std::string changed = dir.Read(volumes[c.changed]);
    ASSERT_NE(changed, made[c.changed]);
    unlink((dir / volumes[1]).c_str());

    RunResult rc = dir.Run({"rc", "-idp", volumes[0]});
    EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
    for (size_t k = 0; k < volumes.size(); ++k) EXPECT_TRUE(dir.Read(volumes[k]) == made[k]) << volumes[k];
    EXPECT_TRUE(dir.Read(volumes[c.changed] + ".bad") == changed);
    EXPECT_TRUE(FilesWith(dir, "__kez_").empty());
    dir.MakeDir("out");
    RunResult x = dir.Run({"e", "-idp", volumes[0], "out/"});
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_TRUE(dir.Read("out/data.bin") == RandomBytes(60000, 9));
  }
}

TEST(RecoveryE2E, BytesAVolumeHeldAfterItsEndComeBackWithIt) {
  // Protected as it stood, the last volume (the longest, with bytes far past
  // its end block and in the columns where the trailer goes) comes back
  // whole: only the zeros the rebuild pads it with are cut.
  TempDir dir;
  dir.Write("data.bin", RandomBytes(60000, 9));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v20k", "-idp", "set.kez", "data.bin"}).exitCode, 0);
  std::string last = dir.Read("set.part3.kez") + std::string(9000, '\0') + "kept after";
  dir.Write("set.part3.kez", last);
  ASSERT_EQ(dir.Run({"rv1", "-idp", "set.part1.kez"}).exitCode, 0);
  unlink((dir / "set.part3.kez").c_str());
  RunResult rc = dir.Run({"rc", "-idp", "set.part1.kez"});
  EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
  EXPECT_EQ(dir.Read("set.part3.kez").size(), last.size());
  EXPECT_TRUE(dir.Read("set.part3.kez") == last);
}

TEST(RecoveryE2E, BytesAfterTheEndOfAWholeVolumeLeaveTheRebuildAlone) {
  // The first volume is the longest: what it gained after its end block lies
  // past every byte the parity covers, and must not spoil the missing one.
  TempDir dir;
  std::vector<std::string> volumes = MakeProtectedSet(dir, "-m0");
  if (HasFailure()) return;
  std::string middle = dir.Read(volumes[1]);
  std::string first = dir.Read(volumes[0]) + "appended later";
  dir.Write(volumes[0], first);
  unlink((dir / volumes[1]).c_str());

  RunResult rc = dir.Run({"rc", "-idp", volumes[0]});
  EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
  EXPECT_TRUE(dir.Read(volumes[1]) == middle);
  EXPECT_TRUE(dir.Read(volumes[0]) == first);
}

// Sets whose end blocks are not the plain ones of a full volume: encrypted
// (no zeros where the trailer goes) or left out of the last volume (-en).
// A last volume cut right after one of its blocks looks like one written
// without an end block, and every reader takes it as whole: the parity
// tells, and rc gives back what was cut (a file here), with and without
// end blocks in the set.
TEST(RecoveryE2E, ALastVolumeCutAfterABlockIsRebuilt) {
  for (bool endBlocks : {true, false}) {
    SCOPED_TRACE(endBlocks ? "end blocks" : "no end blocks");
    TempDir dir;
    dir.Write("data.bin", RandomBytes(30000, 6));
    dir.Write("tail.txt", "the file that ends the set");
    std::vector<std::string> make = {"a", "-m0", "-v20k", "-idp", "set.kez", "data.bin", "tail.txt"};
    if (!endBlocks) make.insert(make.begin() + 1, "-en");
    ASSERT_EQ(dir.Run(make).exitCode, 0);
    std::vector<std::string> volumes = FilesWith(dir, ".part");
    ASSERT_EQ(volumes.size(), 2u);
    ASSERT_EQ(dir.Run({"rv1", "-idp", volumes[0]}).exitCode, 0);
    std::string saved = dir.Read(volumes[1]);
    size_t name = saved.find("tail.txt");
    ASSERT_NE(name, std::string::npos);
    dir.Write(volumes[1], saved.substr(0, name - 32));  // the file header's start

    RunResult rc = dir.Run({"rc", "-idp", volumes[0]});
    EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
    EXPECT_TRUE(dir.Read(volumes[1]) == saved) << rc.out;
    EXPECT_TRUE(dir.Exists(volumes[1] + ".bad"));
    EXPECT_NE(dir.Run({"rc", "-idp", volumes[0]}).out.find("Nothing to reconstruct"), std::string::npos);
  }
}

TEST(RecoveryE2E, SetsWithOtherEndBlocksAreRebuiltByteForByte) {
  struct Case {
    const char* make;      // the switch of the set
    const char* password;  // for the later runs, or ""
    size_t trailerColumns;  // added to the recovery volume for the trailer
  } cases[] = {
      {"-hpsecret", "-psecret", 7},
      {"-en", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    TempDir dir;
    // The password switch where the set has one.
    auto run = [&](std::vector<std::string> args) {
      if (c.password[0] != 0) args.insert(args.begin() + 1, c.password);
      return dir.Run(args);
    };
    dir.Write("data.bin", RandomBytes(50000, 4));
    ASSERT_EQ(dir.Run({"a", "-m0", "-v20k", "-idp", c.make, "set.kez", "data.bin"}).exitCode, 0);
    std::vector<std::string> volumes = FilesWith(dir, ".part");
    ASSERT_EQ(volumes.size(), 3u);
    ASSERT_EQ(run({"rv1", "-idp", volumes[0]}).exitCode, 0);
    EXPECT_EQ(dir.Read("set.part1.rev").size(), dir.Read(volumes[0]).size() + c.trailerColumns);
    // A full-length volume and the shorter last one (the sanitizer build
    // pays dearly for each run's key derivation, so the first is left out).
    for (const std::string& volume : {volumes[1], volumes[2]}) {
      SCOPED_TRACE(volume);
      std::string saved = dir.Read(volume);
      unlink((dir / volume).c_str());
      RunResult rc = run({"rc", "-idp", "set.part1.rev"});
      EXPECT_EQ(rc.exitCode, 0) << rc.out << rc.err;
      ASSERT_TRUE(dir.Exists(volume));
      EXPECT_TRUE(dir.Read(volume) == saved) << "rebuilt volume differs";
    }
    RunResult again = run({"rc", "-idp", volumes[0]});
    EXPECT_NE(again.out.find("Nothing to reconstruct"), std::string::npos) << again.out;

    // Extraction rebuilds a missing volume on the way, with its own password.
    std::string middle = dir.Read(volumes[1]);
    unlink((dir / volumes[1]).c_str());
    dir.MakeDir("out");
    RunResult x = run({"x", "-idp", volumes[0], "out/"});
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_TRUE(dir.Read("out/data.bin") == RandomBytes(50000, 4));
    EXPECT_TRUE(dir.Read(volumes[1]) == middle);
  }
}

}  // namespace
