// End-to-end runs of every command that changes an archive against damaged,
// cut and refused archives: a command either finishes whole or leaves the
// archive byte for byte as it was, with no temporary archive and no source
// file lost. A protected archive stays protected across rewrites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::RunResult;
using e2e::SetMTime;
using e2e::TempDir;

constexpr size_t kMarker = 7;
constexpr size_t kModuleSize = 3000;
constexpr time_t kArchivedTime = 1000000000;

struct Block {
  size_t offset;
  uint8_t type;
  size_t size;  // header and data
};

uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(s[at + i]);
  return v;
}

std::string SetLe(std::string s, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
  return s;
}

// Stores a block's header CRC anew: the low 16 bits of the inverted CRC-32
// of its header from the kind byte on.
std::string Reseal(std::string s, size_t at) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = at + 2; i < at + Le(s, at + 5, 2); ++i) {
    crc ^= uint8_t(s[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return SetLe(s, at, ~crc & 0xFFFF, 2);
}

// The blocks after the marker, walked by their own sizes.
std::vector<Block> Blocks(const std::string& archive) {
  std::vector<Block> blocks;
  for (size_t at = kMarker; at + 7 <= archive.size();) {
    size_t size = Le(archive, at + 5, 2);
    if (Le(archive, at + 3, 2) & 0x8000) size += Le(archive, at + 7, 4);
    blocks.push_back({at, uint8_t(archive[at + 2]), size});
    at += size;
  }
  return blocks;
}

// One changed bit of a file header's kind byte makes a kind no reader knows.
std::string FlipKind(std::string archive, const Block& block) {
  archive[block.offset + 2] = char(archive[block.offset + 2] ^ 0x04);
  return archive;
}

// The files of one run: the sources (newer than their archived copies, for
// f), a new file, a comment file and a module.
void WriteSources(const TempDir& dir) {
  dir.Write("a.txt", RandomBytes(5000, 1));
  dir.Write("b.txt", std::string(3000, 'b') + RandomBytes(500, 2));
  dir.Write("c.txt", RandomBytes(2000, 3));
  dir.Write("new.txt", "a file to add");
  dir.Write("comment.txt", "archive comment");
  dir.Write("mod.sfx", std::string(kModuleSize, 'M'));
}

struct Command {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  bool sfx;            // the archive is arc.exe: the module, then the archive
  bool adds;           // new.txt goes into the archive
  const char* output;  // a file the command writes beside the archive
};

const std::vector<Command>& ChangingCommands() {
  static const std::vector<Command> commands = {
      {"a", {"a", "arc.kez", "new.txt"}, "", false, true, nullptr},
      {"u", {"u", "arc.kez", "new.txt"}, "", false, true, nullptr},
      {"f", {"f", "arc.kez", "a.txt"}, "", false, false, nullptr},
      {"m -t", {"m", "-t", "arc.kez", "new.txt"}, "", false, true, nullptr},
      {"d", {"d", "arc.kez", "a.txt"}, "", false, false, nullptr},
      {"c", {"c", "-zcomment.txt", "arc.kez"}, "", false, false, nullptr},
      {"k", {"k", "arc.kez"}, "", false, false, nullptr},
      {"rr", {"rr", "arc.kez"}, "", false, false, nullptr},
      {"rr-", {"rr-", "arc.kez"}, "", false, false, nullptr},
      {"d -rr-", {"d", "-rr-", "arc.kez", "a.txt"}, "", false, false, nullptr},
      {"rn", {"rn", "arc.kez", "b.txt", "z.txt"}, "", false, false, nullptr},
      {"cf", {"cf", "arc.kez", "a.txt"}, "a note", false, false, nullptr},
      {"s", {"smod.sfx", "arc.kez"}, "", false, false, "arc.exe"},
      {"s in place", {"smod.sfx", "arc.exe"}, "", true, false, nullptr},
      {"r", {"r", "-y", "arc.kez"}, "", false, false, nullptr},
  };
  return commands;
}

std::string MakeGoodArchive(const std::vector<std::string>& switches = {}) {
  TempDir dir;
  WriteSources(dir);
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) SetMTime(dir / n, kArchivedTime);
  std::vector<std::string> args = {"a"};
  args.insert(args.end(), switches.begin(), switches.end());
  args.insert(args.end(), {"arc.kez", "a.txt", "b.txt", "c.txt"});
  RunResult r = dir.Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return dir.Read("arc.kez");
}

TEST(DamagedArchiveE2E, ChangingCommandsFinishWholeOrLeaveTheArchive) {
  std::string good = MakeGoodArchive();
  std::vector<Block> blocks = Blocks(good);
  ASSERT_EQ(blocks.size(), 5u);  // main header, three files, end block
  const Block& first = blocks[1];
  const Block& second = blocks[2];
  const Block& last = blocks[3];
  const Block& end = blocks[4];
  ASSERT_EQ(end.type, 0x7B);
  ASSERT_EQ(end.offset + end.size, good.size());
  std::string endFlagClear = good;
  endFlagClear[end.offset + 4] = char(endFlagClear[end.offset + 4] & ~0x40);
  endFlagClear = Reseal(endFlagClear, end.offset);

  // Latent damage: one changed byte of packed data that only the recovery
  // record can see. Whatever keeps or rebuilds the record refuses it; s,
  // which writes a new file without the record, leaves the archive as well.
  std::string protectedGood = MakeGoodArchive({"-rr3"});
  Block protectedFirst = Blocks(protectedGood)[1];
  std::string latent = protectedGood;
  size_t dataByte = protectedFirst.offset + Le(protectedGood, protectedFirst.offset + 5, 2) + 100;
  latent[dataByte] = char(latent[dataByte] ^ 0x01);

  struct Damage {
    const char* what;
    std::string bytes;
    bool refused;
    bool latent = false;
  } damages[] = {
      {"first header size 3", SetLe(good, first.offset + 5, 3, 2), true},
      {"second header size 3", SetLe(good, second.offset + 5, 3, 2), true},
      {"second packed size", SetLe(good, second.offset + 7, Le(good, second.offset + 7, 4) + 1, 4), true},
      {"second flags", SetLe(good, second.offset + 3, Le(good, second.offset + 3, 2) ^ 0x0010, 2), true},
      {"cut in the first file's data", good.substr(0, first.offset + 100), true},
      {"cut in the second header", good.substr(0, second.offset + 10), true},
      {"cut in the last file's data", good.substr(0, last.offset + last.size - 1), true},
      {"cut in the end block", good.substr(0, end.offset + 3), true},
      {"end block without its drop flag", endFlagClear, false},
      {"second kind flipped", FlipKind(good, second), true},
      {"packed data under a recovery record", latent, true, true},
  };
  for (const Damage& damage : damages) {
    for (const Command& command : ChangingCommands()) {
      SCOPED_TRACE(std::string(damage.what) + ", " + command.what);
      TempDir dir;
      WriteSources(dir);
      const char* archive = command.sfx ? "arc.exe" : "arc.kez";
      std::string before = (command.sfx ? std::string(kModuleSize, 'M') : std::string()) + damage.bytes;
      dir.Write(archive, before);
      RunResult r = dir.Run(command.args, command.input);
      for (const std::string& n : dir.List()) EXPECT_EQ(n.find("__kez_"), std::string::npos) << n;
      bool repair = command.args[0] == "r";
      bool newFile = command.output != nullptr;
      if (damage.latent && newFile) {
        EXPECT_EQ(dir.Read(archive), before);
        continue;
      }
      if (damage.refused || repair) {
        if (!repair) {
          EXPECT_NE(r.exitCode, 0) << r.out << r.err;
        }
        if (damage.latent) {
          if (repair) {
            EXPECT_EQ(dir.Read("_recover.kez"), protectedGood) << r.out;
          } else {
            EXPECT_EQ(r.exitCode, 3);
            // On its own line, not glued to the progress or the header message before it.
            EXPECT_NE(r.err.find("\nCorrupt archive - use 'Repair' command"), std::string::npos) << r.err;
          }
        }
        EXPECT_TRUE(dir.Exists(archive) && dir.Read(archive) == before) << r.out << r.err;
        EXPECT_TRUE(dir.Exists("new.txt") && dir.Exists("a.txt"));
        if (command.output != nullptr) {
          EXPECT_FALSE(dir.Exists(command.output));
        }
        continue;
      }
      // Whatever the end block's flags, what the command wrote is read:
      // the test stops at the first end block.
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      const char* result = command.output != nullptr ? command.output : archive;
      RunResult test = dir.Run({"t", result});
      EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
      EXPECT_NE(test.out.find("c.txt"), std::string::npos) << test.out;
      if (command.adds) {
        EXPECT_NE(test.out.find("new.txt"), std::string::npos) << test.out;
        EXPECT_NE(r.out.find("new.txt"), std::string::npos) << r.out;
      }
    }
  }
}

// A solid archive cut after any entry reads as one written without an end
// block. Data added to it must decode: the cut stream still meant to go on
// with its tables, so the new data starts a solid group of its own, and m
// deletes its source only once the archive holds it whole.
TEST(DamagedArchiveE2E, AppendingToACutSolidArchiveGivesEntriesThatDecode) {
  TempDir made;
  made.Write("a.txt", std::string(17000, 'x'));
  made.Write("b.txt", "a few short words");
  made.Write("c.txt", RandomBytes(3000, 5));
  ASSERT_EQ(made.Run({"a", "-s", "arc.kez", "a.txt", "b.txt", "c.txt"}).exitCode, 0);
  std::string full = made.Read("arc.kez");
  std::vector<Block> blocks = Blocks(full);
  for (size_t cut = 1; cut + 1 < blocks.size(); ++cut) {
    for (const char* command : {"a", "u", "m"}) {
      SCOPED_TRACE(std::string(command) + " after entry " + std::to_string(cut));
      TempDir dir;
      dir.Write("arc.kez", full.substr(0, blocks[cut].offset + blocks[cut].size));
      std::string added = RandomBytes(15000, 6);
      dir.Write("new.bin", added);
      RunResult r = dir.Run({command, "arc.kez", "new.bin"});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      dir.MakeDir("out");
      RunResult x = dir.Run({"x", "-y", "arc.kez", "out/"});
      EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
      EXPECT_TRUE(dir.Exists("out/new.bin") && dir.Read("out/new.bin") == added);
      EXPECT_EQ(dir.Exists("new.bin"), std::string(command) != "m");
    }
  }
}

// A file header whose kind byte changed is damage to the readers too, and
// d never erases an archive because the only file it saw went.
TEST(DamagedArchiveE2E, AFlippedBlockKindIsReportedAndNeverErased) {
  std::string good = MakeGoodArchive();
  // Also a main header whose CRC fails: it is read on all the same (here
  // a changed lock flag), but the archive is no less damaged.
  std::string mainHead = good;
  mainHead[kMarker + 3] = char(mainHead[kMarker + 3] ^ 0x04);
  const struct {
    const char* what;
    std::string bytes;
    const char* says;
  } damages[] = {{"file header kind", FlipKind(good, Blocks(good)[2]), "the file header is corrupt"},
                 {"main header flags", mainHead, "The archive header is corrupt"}};
  const std::vector<std::string> reads[] = {{"l", "arc.kez"}, {"t", "arc.kez"}, {"x", "-y", "arc.kez", "out/"}};
  for (const auto& damage : damages) {
    for (const std::vector<std::string>& args : reads) {
      SCOPED_TRACE(std::string(damage.what) + ", " + args[0]);
      TempDir dir;
      dir.Write("arc.kez", damage.bytes);
      RunResult r = dir.Run(args);
      EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(damage.says), std::string::npos) << r.out << r.err;
      EXPECT_EQ(r.out.find("All OK"), std::string::npos) << r.out;
    }
  }

  TempDir dir;
  dir.Write("one.txt", "the only file");
  ASSERT_EQ(dir.Run({"a", "one.kez", "one.txt"}).exitCode, 0);
  std::string one = dir.Read("one.kez");
  std::string lone = FlipKind(one, Blocks(one)[1]);
  dir.Write("one.kez", lone);
  RunResult d = dir.Run({"d", "one.kez", "other.txt"});
  EXPECT_EQ(d.exitCode, 3) << d.out << d.err;
  EXPECT_EQ(d.out.find("Erasing empty archive"), std::string::npos) << d.out;
  ASSERT_TRUE(dir.Exists("one.kez"));
  EXPECT_EQ(dir.Read("one.kez"), lone);
  EXPECT_EQ(dir.Run({"t", "one.kez"}).exitCode, 3);
}

TEST(DamagedArchiveE2E, RunsThatChangeNothingEndWithAnExitCode) {
  std::string good = MakeGoodArchive();
  std::string locked = MakeGoodArchive({"-k"});
  std::string notArchive = "plain text, no archive in it at all";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string bytes;
    bool sfx;
    bool readOnly;
    int exitCode;
  } cases[] = {
      {"c read-only", {"c", "-zcomment.txt", "arc.kez"}, good, false, true, 6},
      {"k read-only", {"k", "arc.kez"}, good, false, true, 6},
      {"rr read-only", {"rr", "arc.kez"}, good, false, true, 6},
      {"rn read-only", {"rn", "arc.kez", "a.txt", "z.txt"}, good, false, true, 6},
      {"cf read-only", {"cf", "arc.kez", "a.txt"}, good, false, true, 6},
      {"s in place read-only", {"smod.sfx", "arc.exe"}, good, true, true, 6},
      {"c no archive", {"c", "-zcomment.txt", "arc.kez"}, notArchive, false, false, 6},
      {"k no archive", {"k", "arc.kez"}, notArchive, false, false, 6},
      {"rr no archive", {"rr", "arc.kez"}, notArchive, false, false, 6},
      {"rn no archive", {"rn", "arc.kez", "a.txt", "z.txt"}, notArchive, false, false, 6},
      {"cf no archive", {"cf", "arc.kez", "a.txt"}, notArchive, false, false, 6},
      {"s no archive", {"smod.sfx", "arc.kez"}, notArchive, false, false, 6},
      {"k missing archive", {"k", "arc.kez"}, "", false, false, 6},
      {"cf missing archive", {"cf", "arc.kez", "a.txt"}, "", false, false, 6},
      {"c locked", {"c", "-zcomment.txt", "arc.kez"}, locked, false, false, 4},
      {"rn locked", {"rn", "arc.kez", "a.txt", "z.txt"}, locked, false, false, 4},
      {"s in place locked", {"smod.sfx", "arc.exe"}, locked, true, false, 4},
      {"rn no name matched", {"rn", "arc.kez", "missing.txt", "z.txt"}, good, false, false, 1},
      {"s- of an archive without module", {"s-", "arc.kez"}, good, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteSources(dir);
    const char* archive = c.sfx ? "arc.exe" : "arc.kez";
    std::string before = (c.sfx ? std::string(kModuleSize, 'M') : std::string()) + c.bytes;
    if (!c.bytes.empty()) dir.Write(archive, before);
    if (c.readOnly) {
      ASSERT_EQ(chmod((dir / archive).c_str(), 0444), 0);
    }
    RunResult r = dir.Run(c.args, "a note");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(dir.Exists(archive), !c.bytes.empty());
    if (!c.bytes.empty()) {
      EXPECT_EQ(dir.Read(archive), before);
    }
    EXPECT_FALSE(dir.Exists("arc.exe") && !c.sfx);
  }
}

// The parity-sector count of the one recovery record; -1 when there is
// none, -2 when there are several.
int RecoveryParity(const std::string& archive) {
  size_t at = archive.find("Protect+");
  if (at == std::string::npos) return -1;
  if (archive.find("Protect+", at + 1) != std::string::npos) return -2;
  return int(Le(archive, at + 8, 4));
}

// Without -rr the record is kept; -rr<N> sets it; -rr- and rr- remove it.
TEST(DamagedArchiveE2E, RewritesKeepTheRecoveryRecord) {
  std::string good = MakeGoodArchive({"-rr3"});
  ASSERT_EQ(RecoveryParity(good), 3);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int parity;
  } cases[] = {
      {{"a", "arc.kez", "new.txt"}, "", 3},
      {{"u", "arc.kez", "new.txt"}, "", 3},
      {{"f", "arc.kez", "a.txt"}, "", 3},
      {{"m", "arc.kez", "new.txt"}, "", 3},
      {{"d", "arc.kez", "a.txt"}, "", 3},
      {{"c", "-zcomment.txt", "arc.kez"}, "", 3},
      {{"k", "arc.kez"}, "", 3},
      {{"rn", "arc.kez", "a.txt", "z.txt"}, "", 3},
      {{"cf", "arc.kez", "a.txt"}, "a note", 3},
      {{"c", "-rr5", "-zcomment.txt", "arc.kez"}, "", 5},
      {{"rr7", "arc.kez"}, "", 7},
      {{"rr-", "arc.kez"}, "", -1},
      {{"a", "-rr-", "arc.kez", "new.txt"}, "", -1},
      {{"d", "-rr-", "arc.kez", "a.txt"}, "", -1},
      {{"k", "-rr-", "arc.kez"}, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir dir;
    WriteSources(dir);
    dir.Write("arc.kez", good);
    RunResult r = dir.Run(c.args, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string after = dir.Read("arc.kez");
    EXPECT_NE(after, good);
    EXPECT_EQ(RecoveryParity(after), c.parity);
    bool removed = c.parity == -1;
    EXPECT_EQ(r.out.find("Adding data recovery record") != std::string::npos, !removed) << r.out;
    EXPECT_EQ(r.out.find("Removing data recovery record") != std::string::npos, removed) << r.out;
    EXPECT_EQ(dir.Run({"t", "arc.kez"}).exitCode, 0);
  }
}

// The check against the old record finds its checksums behind an encrypted
// header too: a sound archive is rewritten, a latently damaged one refused.
TEST(DamagedArchiveE2E, RewritesOfEncryptedHeadersCheckTheRecord) {
  std::string good = MakeGoodArchive({"-rr3", "-hpsecret"});
  ASSERT_EQ(RecoveryParity(good), -1);  // the record's header is encrypted
  std::string latent = good;
  latent[good.size() / 3] = char(latent[good.size() / 3] ^ 0x01);
  for (bool damaged : {false, true}) {
    const std::string& bytes = damaged ? latent : good;
    SCOPED_TRACE(damaged ? "latent damage" : "sound");
    TempDir dir;
    dir.Write("arc.kez", bytes);
    RunResult r = dir.Run({"k", "-psecret", "arc.kez"});
    EXPECT_EQ(r.exitCode, damaged ? 3 : 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("arc.kez") == bytes, damaged);
  }
}

// Every one-bit change of a kind byte, in the archive comment's data header,
// a file header and the end block, under the commands that read and those
// that rewrite: each either says so with an exit code (a rewrite leaving the
// archive as it was) or still holds every file. 0x75 and 0x76, one bit from
// a file header's kind, are old kinds that most commands pass over; a sign
// block (0x79) would end the archive there.
TEST(DamagedArchiveE2E, NoChangedKindBitLosesAFileQuietly) {
  TempDir made;
  const std::string a = RandomBytes(3000, 7), b = "second file";
  made.Write("a.txt", a);
  made.Write("b.txt", b);
  made.Write("note.txt", "archive comment");
  ASSERT_EQ(made.Run({"a", "-znote.txt", "arc.kez", "a.txt", "b.txt"}).exitCode, 0);
  std::string good = made.Read("arc.kez");
  std::vector<Block> blocks = Blocks(good);
  ASSERT_EQ(blocks.size(), 5u);  // main header, comment, two files, end block
  ASSERT_EQ(blocks[1].type, 0x7A);
  ASSERT_EQ(blocks[2].type, 0x74);
  ASSERT_EQ(blocks[4].type, 0x7B);
  const std::vector<std::vector<std::string>> commands = {
      {"l", "arc.kez"}, {"t", "arc.kez"}, {"x", "-y", "arc.kez", "out/"},
      {"d", "arc.kez", "other.txt"}, {"k", "arc.kez"}, {"a", "arc.kez", "new.txt"}};
  for (size_t which : {1, 2, 4}) {
    // Each one-bit change, and the sign block's kind, which carries no CRC
    // where the main header points at it.
    std::vector<uint8_t> kinds;
    for (int bit = 0; bit < 8; ++bit) kinds.push_back(uint8_t(blocks[which].type ^ (1 << bit)));
    kinds.push_back(0x79);
    for (uint8_t kind : kinds) {
      std::string bytes = good;
      bytes[blocks[which].offset + 2] = char(kind);
      for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE("kind " + std::to_string(uint8_t(bytes[blocks[which].offset + 2])) + " in block " +
                     std::to_string(which) + ", " + args[0]);
        TempDir dir;
        dir.Write("arc.kez", bytes);
        dir.Write("new.txt", "added");
        dir.MakeDir("out");
        RunResult r = dir.Run(args);
        bool rewrites = args[0] == "d" || args[0] == "k" || args[0] == "a";
        if (r.exitCode != 0) {
          if (rewrites) {
            EXPECT_TRUE(dir.Exists("arc.kez") && dir.Read("arc.kez") == bytes) << r.out << r.err;
          }
          continue;
        }
        if (args[0] == "x") {
          EXPECT_TRUE(dir.Exists("out/a.txt") && dir.Read("out/a.txt") == a) << r.out;
          EXPECT_TRUE(dir.Exists("out/b.txt") && dir.Read("out/b.txt") == b) << r.out;
          continue;
        }
        RunResult check = rewrites ? dir.Run({"t", "arc.kez"}) : r;
        if (rewrites) {
          EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        }
        EXPECT_NE(check.out.find("a.txt"), std::string::npos) << r.out << check.out;
        EXPECT_NE(check.out.find("b.txt"), std::string::npos) << r.out << check.out;
      }
    }
  }
}

}  // namespace
