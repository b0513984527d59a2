/*
 * Feeds switch texts to CommandLine and checks the option fields and name lists they leave behind.
 * Most texts go straight to ApplySwitch without their hyphen, while whole strings go through
 * ApplySwitchString and ApplyEnvironment, which must first find where each switch begins. Fields
 * change in the order the switches arrive, so a later one can replace, extend or cancel an earlier
 * one. A refused switch throws an int exit code, and the unknown-option tests also read that code
 * from the global ErrState, which they clear beforehand.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "base/name_list.h"

namespace {

// Walks the list through its own cursor, so the cursor is rewound first and stands at the end
// afterwards. The names are copied into strings, and an empty list gives an empty vector.
std::vector<std::string> Items(NameList* list) {
  std::vector<std::string> items;
  list->ResetCursor();
  for (const char* name = list->NextName(); name != nullptr; name = list->NextName()) items.push_back(name);
  return items;
}

// One table row. The switches go to a single object in the order listed, which lets a row show one
// switch undoing another. The list must hold at least one entry because the trace message reads
// the first.
struct SwitchCase {
  std::vector<const char*> switches;  // texts after the '-'
  std::function<void(CommandLine&)> check;
};

// Stops at the first switch that throws, leaving the earlier ones applied.
void ApplyAll(CommandLine& cmd, const std::vector<const char*>& switches) {
  for (const char* s : switches) cmd.ApplySwitch(s);
}

TEST(OptionSetTest, DefaultsAfterConstruction) {
  CommandLine cmd;
  // 4194304 is 4096 * 1024, the same size that the md4096 and mdG rows ask for.
  EXPECT_EQ(cmd.DictionarySize, 4194304u);
  EXPECT_EQ(cmd.CompressionLevel, 3);
  EXPECT_TRUE(cmd.SaveExtAttrs);
  // The time switch rows lean on these two defaults: a field that a switch does not name must
  // still hold 4 for modification and 0 for creation.
  EXPECT_EQ(cmd.TimeModifiedPrecision, 4);
  EXPECT_EQ(cmd.TimeCreatedPrecision, 0);
  EXPECT_EQ(cmd.VolumeSize, 0);
  EXPECT_EQ(cmd.Password[0], 0);
  // A year of 0 marks a time limit that was not given; the tn1d row checks for the opposite.
  EXPECT_EQ(cmd.TimeBefore.Year, 0u);
  EXPECT_EQ(cmd.FileMasks->ItemCount, 0);
}

TEST(SwitchParserTest, SwitchesSetTheirFields) {
  // A dictionary number counts units of 1024, so md256 gives 262144, while letters double from A
  // at 65536, so G is 65536 * 64 = 4194304 in either case. For volumes the case of the unit
  // matters: v100k is 100 * 1024, but v100K and plain v100 are 100 * 1000. The f unit turns 1440
  // into 1457664, yet leaves 1000 as 1000 bytes. A number too large for 64 bits stops at INT64_MAX
  // instead of wrapping.
  const SwitchCase cases[] = {
      {{"md4096"}, [](CommandLine& c) { EXPECT_EQ(c.DictionarySize, 4194304u); }},
      {{"mdG"}, [](CommandLine& c) { EXPECT_EQ(c.DictionarySize, 4194304u); }},
      {{"mdg"}, [](CommandLine& c) { EXPECT_EQ(c.DictionarySize, 4194304u); }},
      {{"mdA"}, [](CommandLine& c) { EXPECT_EQ(c.DictionarySize, 65536u); }},
      {{"md256"}, [](CommandLine& c) { EXPECT_EQ(c.DictionarySize, 262144u); }},
      {{"v100"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 100000); }},
      {{"v100k"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 100 * 1024); }},
      {{"v100K"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 100000); }},
      {{"v2m"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 2097152); }},
      {{"v2M"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 2000000); }},
      {{"v3g"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, int64_t(3) << 30); }},
      {{"v7b"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 7); }},
      {{"v1440f"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 1457664); }},
      {{"v1000f"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, 1000); }},
      {{"v"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, kVolumeSizeAutodetect); }},
      {{"vd"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, kVolumeSizeAutodetect); }},
      {{"v99999999999999999999999k"}, [](CommandLine& c) { EXPECT_EQ(c.VolumeSize, INT64_MAX); }},
      {{"v100k", "v50k"},
       [](CommandLine& c) {
         // The first size stays in VolumeSize and the second is queued, so the values are 102400
         // and then 51200.
         EXPECT_EQ(c.VolumeSize, 100 * 1024);
         // This must be an ASSERT, since the next line reads element 0.
         ASSERT_EQ(c.MoreVolumeSizes.Count, 1);
         EXPECT_EQ(c.MoreVolumeSizes[0], 50 * 1024);
       }},
      {{"v100k", "v50k", "v-"},
       [](CommandLine& c) {
         // The v- switch resets only the main size; the queued 50k entry survives it.
         EXPECT_EQ(c.VolumeSize, 0);
         EXPECT_EQ(c.MoreVolumeSizes.Count, 1);
       }},
      {{"ts"},
       [](CommandLine& c) {
         // Without a letter, ts raises modification, creation and access times to the full
         // precision of 4 but leaves the archived time alone.
         EXPECT_EQ(c.TimeModifiedPrecision, 4);
         EXPECT_EQ(c.TimeCreatedPrecision, 4);
         EXPECT_EQ(c.TimeAccessedPrecision, 4);
         EXPECT_EQ(c.TimeArchivedPrecision, 0);
       }},
      {{"ts-"},
       [](CommandLine& c) {
         EXPECT_EQ(c.TimeModifiedPrecision, 0);
         EXPECT_EQ(c.TimeCreatedPrecision, 0);
       }},
      {{"ts2"},
       [](CommandLine& c) {
         // A digit replaces the default precision of 4 for the times that ts covers.
         EXPECT_EQ(c.TimeModifiedPrecision, 2);
         EXPECT_EQ(c.TimeAccessedPrecision, 2);
       }},
      {{"tsc1"},
       [](CommandLine& c) {
         // The letter c limits the switch to the creation time, so the other two keep their
         // defaults of 4 and 0.
         EXPECT_EQ(c.TimeCreatedPrecision, 1);
         EXPECT_EQ(c.TimeModifiedPrecision, 4);
         EXPECT_EQ(c.TimeAccessedPrecision, 0);
       }},
      {{"ts-", "tsm"}, [](CommandLine& c) { EXPECT_EQ(c.TimeModifiedPrecision, 4); }},
      {{"tsr-"}, [](CommandLine& c) { EXPECT_EQ(c.TimeArchivedPrecision, 0); }},
      {{"mc-"},
       [](CommandLine& c) {
         // Mode 3 is what a minus produces, here on every entry and in the next row on the single
         // entry picked by T.
         for (const CompressionEntry& e : c.Compression.Entries) EXPECT_EQ(e.Mode, 3);
       }},
      {{"mc5:2A+T-"},
       [](CommandLine& c) {
         // The numbers before a letter belong to that letter only: 5 and 2 become the parameters
         // of entry 5, and its plus sets mode 2. T then starts afresh, so entry 1 has mode 3 and a
         // parameter of 0. Entry 0 is not named and stays at 0.
         EXPECT_EQ(c.Compression[5].Mode, 2);
         EXPECT_EQ(c.Compression[5].Param1, 5);
         EXPECT_EQ(c.Compression[5].Param2, 2);
         EXPECT_EQ(c.Compression[1].Mode, 3);
         EXPECT_EQ(c.Compression[1].Param1, 0);
         EXPECT_EQ(c.Compression[0].Mode, 0);
       }},
      {{"mc12"},
       [](CommandLine& c) {
         // With no letter after it, the number goes to entry 0, which gets mode 1.
         EXPECT_EQ(c.Compression[0].Mode, 1);
         EXPECT_EQ(c.Compression[0].Param1, 12);
       }},
      {{"ms"},
       [](CommandLine& c) {
         // A bare ms loads a built-in list of 15 masks. The size is asserted before indexing so
         // that a shorter list fails cleanly instead of reading past the end.
         auto masks = Items(c.StoreOnlyMasks);
         ASSERT_EQ(masks.size(), 15u);
         EXPECT_EQ(masks[10], "*.kez");
         // In the two mask rows below, .txt becomes *.txt while doc* keeps its own wildcard, and
         // an empty item ends the list, so b is dropped from a;;b. The attribute rows then accept
         // decimal, hexadecimal and octal, so 017 is 15, or letters that add up bits: A, D and R
         // give 0x20 + 0x10 + 0x01 = 0x31.
         EXPECT_EQ(masks[0], "*.ace");
       }},
      {{"ms.txt;doc*"},
       [](CommandLine& c) { EXPECT_EQ(Items(c.StoreOnlyMasks), (std::vector<std::string>{"*.txt", "doc*"})); }},
      {{"msa;;b"}, [](CommandLine& c) { EXPECT_EQ(Items(c.StoreOnlyMasks), std::vector<std::string>{"*.a"}); }},
      {{"e17"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludeAttributes, 17u); }},
      {{"e0x11"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludeAttributes, 17u); }},
      {{"e017"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludeAttributes, 15u); }},
      {{"ehs"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludeAttributes, 6u); }},
      {{"eAdR"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludeAttributes, 0x31u); }},
      {{"rr"}, [](CommandLine& c) { EXPECT_EQ(c.RecoveryRecord, -1); }},
      {{"rr3%"}, [](CommandLine& c) { EXPECT_EQ(c.RecoveryRecord, -3); }},
      {{"rr3p"}, [](CommandLine& c) { EXPECT_EQ(c.RecoveryRecord, -3); }},
      {{"rr150%"}, [](CommandLine& c) { EXPECT_EQ(c.RecoveryRecord, 150); }},
      {{"rr-"},
       [](CommandLine& c) {
         // Recovery amounts given as a percentage are stored negative, so rr3% is -3, but 150% is
         // above 100 and becomes the plain count 150. An explicit rr- stores 0, and only the flag
         // below tells it from a switch that was never given.
         EXPECT_EQ(c.RecoveryRecord, 0);
         EXPECT_TRUE(c.RecoveryRecordGiven);
       }},
      {{"rr7"}, [](CommandLine& c) { EXPECT_EQ(c.RecoveryRecord, 7); }},
      {{"rv"}, [](CommandLine& c) { EXPECT_EQ(c.RecoveryVolumes, -10); }},
      {{"p-"}, [](CommandLine& c) { EXPECT_STREQ(c.Password, "-"); }},
      {{"psecret word"}, [](CommandLine& c) { EXPECT_STREQ(c.Password, "secret word"); }},
      {{"hpkey"},
       [](CommandLine& c) {
         // The hp switch sets the flag and the password together. A minus is ordinary password
         // text, as the p- row shows by expecting "-".
         EXPECT_TRUE(c.EncryptHeaders);
         EXPECT_STREQ(c.Password, "key");
       }},
      {{"s", "s-", "sv"}, [](CommandLine& c) { EXPECT_EQ(c.SolidFlags, 16u); }},
      {{"s5", "se", "sv-"},
       [](CommandLine& c) {
         // Solid flags build up across switches to 14 here. In the row above, s- removes the bit
         // set by s before sv adds 16, so 16 is all that remains.
         EXPECT_EQ(c.SolidFlags, 2u | 4u | 8u);
         EXPECT_EQ(c.SolidGroupSize, 5);
       }},
      {{"ilogerr.txt"}, [](CommandLine& c) { EXPECT_STREQ(c.LogFileName, "err.txt"); }},
      {{"ilog"}, [](CommandLine& c) { EXPECT_STREQ(c.LogFileName, "kez.log"); }},
      {{"inul"}, [](CommandLine& c) { EXPECT_EQ(c.MessageMode, 2); }},
      {{"IERR"}, [](CommandLine& c) { EXPECT_EQ(c.MessageMode, 1); }},
      {{"ieml"}, [](CommandLine& c) { EXPECT_STREQ(c.EmailAddress, "@"); }},
      {{"idp", "isnd", "ioff"},
       [](CommandLine& c) {
         // Each of these switches sets a flag of its own, so none may disturb the others.
         EXPECT_TRUE(c.NoPercentage);
         EXPECT_TRUE(c.Sound);
         EXPECT_TRUE(c.ShutDown);
       }},
      {{"wmy dir"}, [](CommandLine& c) { EXPECT_STREQ(c.WorkDirectory, "my dir\\"); }},
      {{"wtmp\\"}, [](CommandLine& c) { EXPECT_STREQ(c.WorkDirectory, "tmp\\"); }},
      {{"ep"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludePaths, 2); }},
      {{"ep1"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludePaths, 1); }},
      {{"ep2"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludePaths, 3); }},
      {{"ep3"}, [](CommandLine& c) { EXPECT_EQ(c.ExcludePaths, 0); }},
      {{"agYYMMDD"},
       [](CommandLine& c) {
         // Everything after the two letters is kept as the format. In the rows above, a work
         // directory gains a backslash only if it lacks one, and the digit after ep is not the
         // stored value: ep1 gives 1 but ep2 gives 3.
         EXPECT_TRUE(c.GenerateName);
         EXPECT_STREQ(c.NameFormat, "YYMMDD");
       }},
      {{"ag", "ag-"}, [](CommandLine& c) { EXPECT_FALSE(c.GenerateName); }},
      {{"av"},
       [](CommandLine& c) {
         EXPECT_TRUE(c.AddAuthenticity);
         EXPECT_FALSE(c.NoAuthCheck);
       }},
      {{"av", "av-"},
       [](CommandLine& c) {
         // The minus does more than undo av: it also turns on NoAuthCheck, which a plain av leaves
         // off.
         EXPECT_FALSE(c.AddAuthenticity);
         EXPECT_TRUE(c.NoAuthCheck);
       }},
      {{"o+"}, [](CommandLine& c) { EXPECT_EQ(c.OverwriteMode, 1); }},
      {{"o-"}, [](CommandLine& c) { EXPECT_EQ(c.OverwriteMode, 2); }},
      {{"r"}, [](CommandLine& c) { EXPECT_EQ(c.Recurse, 1); }},
      {{"r", "r-"}, [](CommandLine& c) { EXPECT_EQ(c.Recurse, 0); }},
      {{"r0"}, [](CommandLine& c) { EXPECT_EQ(c.Recurse, 2); }},
      {{"ri5:100"},
       [](CommandLine& c) {
         // The colon separates the priority from the sleep time.
         EXPECT_EQ(c.Priority, 5);
         EXPECT_EQ(c.SleepTime, 100);
       }},
      {{"m0"}, [](CommandLine& c) { EXPECT_EQ(c.CompressionLevel, 0); }},
      {{"m5"}, [](CommandLine& c) { EXPECT_EQ(c.CompressionLevel, 5); }},
      {{"x*.txt", "xdoc\\*"},
       [](CommandLine& c) { EXPECT_EQ(Items(c.Exclusions), (std::vector<std::string>{"*.txt", "doc\\*"})); }},
      {{"z"}, [](CommandLine& c) { EXPECT_STREQ(c.CommentFile, "stdin"); }},
      {{"znote.txt"}, [](CommandLine& c) { EXPECT_STREQ(c.CommentFile, "note.txt"); }},
      {{"si"}, [](CommandLine& c) { EXPECT_STREQ(c.StdinName, "stdin"); }},
      {{"sidata.bin"}, [](CommandLine& c) { EXPECT_STREQ(c.StdinName, "data.bin"); }},
      {{"ver"}, [](CommandLine& c) { EXPECT_EQ(c.FileVersion, 1); }},
      {{"ver3"}, [](CommandLine& c) { EXPECT_EQ(c.FileVersion, 4); }},
      {{"k"}, [](CommandLine& c) { EXPECT_TRUE(c.LockArchive); }},
      {{"kb"},
       [](CommandLine& c) {
         // The longer switch must not be taken for k with a tail, so the lock flag has to stay
         // off. The version rows above store the number plus one, which makes ver3 a 4 and leaves
         // 1 for ver alone.
         EXPECT_TRUE(c.KeepBroken);
         EXPECT_FALSE(c.LockArchive);
       }},
      {{"t "}, [](CommandLine& c) { EXPECT_TRUE(c.TestAfter); }},
      {{"t", "t-"}, [](CommandLine& c) { EXPECT_FALSE(c.TestAfter); }},
      {{"tk"}, [](CommandLine& c) { EXPECT_EQ(c.ArchiveTimeMode, 1); }},
      {{"tl"}, [](CommandLine& c) { EXPECT_EQ(c.ArchiveTimeMode, 2); }},
      {{"tb20040122103000"},
       [](CommandLine& c) {
         // The digits are cut by position into a four-digit year and then pairs, so 20040122103000
         // is 22 January 2004, 10:30:00.
         EXPECT_EQ(c.TimeBefore.Year, 2004u);
         EXPECT_EQ(c.TimeBefore.Month, 1u);
         EXPECT_EQ(c.TimeBefore.Day, 22u);
         EXPECT_EQ(c.TimeBefore.Hour, 10u);
       }},
      {{"tn1d"}, [](CommandLine& c) { EXPECT_NE(c.TimeAfter.Year, 0u); }},
      {{"f", "u", "y", "ee", "ed", "en", "df", "dh", "ds", "c-", "cu", "ac", "ao", "ad", "as", "vn", "vp", "ow"},
       [](CommandLine& c) {
         // All these switches are applied to one object, which also shows that they do not reset
         // one another.
         EXPECT_TRUE(c.Freshen);
         EXPECT_TRUE(c.UpdateOnly);
         EXPECT_TRUE(c.AssumeYes);
         // This field starts out true, so the switch shows as false here.
         EXPECT_FALSE(c.SaveExtAttrs);
         EXPECT_TRUE(c.NoEmptyDirs);
         EXPECT_TRUE(c.NoEndBlock);
         EXPECT_TRUE(c.DeleteAfter);
         EXPECT_TRUE(c.OpenShared);
         EXPECT_TRUE(c.NoSolidSort);
         EXPECT_TRUE(c.NoComments);
         EXPECT_EQ(c.NameCase, 1);
         EXPECT_TRUE(c.ClearArchiveAttr);
         EXPECT_TRUE(c.OnlyArchiveAttr);
         EXPECT_TRUE(c.ArchiveNameToPath);
         EXPECT_TRUE(c.Synchronize);
         EXPECT_TRUE(c.OldVolumeNames);
         EXPECT_TRUE(c.PauseVolumes);
         EXPECT_TRUE(c.SaveOwner);
       }},
      {{"cl"}, [](CommandLine& c) { EXPECT_EQ(c.NameCase, 2); }},
      {{"fx", "ux", "kx", "cux", "dfx"},
       [](CommandLine& c) {
         // Switches without a value must match to their full length; one extra letter leaves the
         // default untouched.
         EXPECT_FALSE(c.Freshen);
         EXPECT_FALSE(c.UpdateOnly);
         EXPECT_FALSE(c.LockArchive);
         EXPECT_EQ(c.NameCase, 0);
         EXPECT_FALSE(c.DeleteAfter);
       }},
  };
  for (const SwitchCase& c : cases) {
    // Names the row in any failure raised inside the lambda, which otherwise would show only the
    // line of the check.
    SCOPED_TRACE(std::string("switches starting -") + c.switches[0]);
    // A new object for each row keeps one row's settings from leaking into the next.
    CommandLine cmd;
    ApplyAll(cmd, c.switches);
    c.check(cmd);
  }
}

TEST(SwitchParserTest, AcceptedSwitchesWithoutEffectChangeNothing) {
  // Never receives a switch, so it serves as the reference for the byte comparison below.
  CommandLine fresh;
  for (const char* s : {"a", "d", "h", "x", "cfg-", "ixyz", "mm", "cf", "hx", "ve", "rx", "sx", "ax", "av+"}) {
    CommandLine cmd;
    cmd.ApplySwitch(s);
    // Compares the raw bytes of the OptionValues base, so a change to any plain field is caught
    // without naming it. This works only while construction gives two objects identical bytes
    // there, padding included.
    EXPECT_EQ(memcmp(static_cast<const OptionValues*>(&cmd), static_cast<const OptionValues*>(&fresh),
                     sizeof(OptionValues)),
              0)
        << "-" << s;
    // Checked on its own because an x without a mask must not add an empty name to the list.
    EXPECT_EQ(cmd.Exclusions->ItemCount, 0) << "-" << s;
  }
}

TEST(SwitchParserTest, UnknownOptionsEndTheRunWithCode7) {
  // Many of these are near misses of valid switches: mdH is one letter past G, m6 one level past
  // 5, and md100 a size that is not accepted. The empty string stands for a lone hyphen.
  for (const char* s : {"o", "ol", "os", "b", "q", "1", "", "md100", "md", "mdH", "m6", "m", "tz", "G", "@x",
                        "N", "J", "L", "[", "md99999999999999999999"}) {
    // ErrState is global, so without this the code left by the previous text would satisfy the
    // check below.
    ErrState.Clear();
    CommandLine cmd;
    testing::internal::CaptureStdout();
    // Stays -1 if nothing is thrown, which cannot be mistaken for an exit code.
    int code = -1;
    try {
      cmd.ApplySwitch(s);
    } catch (int thrown) {
      code = thrown;
    }
    // Pushes buffered text out before the captured output is collected.
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, kExitUserError) << "-" << s;
    EXPECT_EQ(ErrState.Code, kExitUserError) << "-" << s;
    // The text is echoed without its hyphen and with no line break after it.
    EXPECT_EQ(out, std::string("\nERROR: Unknown option: ") + s) << "-" << s;
    // A rejected size leaves the default in place.
    EXPECT_EQ(cmd.DictionarySize, 4194304u);
  }
}

TEST(SwitchParserTest, OverlongValuesAreRefusedNotCut) {
  // Long enough to overflow the buffer behind each of the switches below.
  const std::string longText(3000, 'q');
  for (const char* letters : {"p", "ag", "w", "z", "ms", "ilog", "sfx"}) {
    CommandLine cmd;
    int code = 0;
    try {
      cmd.ApplySwitch((letters + longText).c_str());
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(code, 7) << letters;
  }
  CommandLine fits;
  // The longest password that fits leaves one character of the buffer for the terminating zero.
  fits.ApplySwitch(("p" + std::string(kOptPasswordSize - 1, 'x')).c_str());
  EXPECT_EQ(strlen(fits.Password), size_t(kOptPasswordSize - 1));
}

TEST(SwitchStringTest, BlanksBelongToTheValueUntilTheNextSwitch) {
  CommandLine cmd;
  // Only a blank followed by a hyphen ends a value, so the blank inside "my dir" stays in the
  // path.
  cmd.ApplySwitchString("-y -wc:\\my dir -s");
  EXPECT_TRUE(cmd.AssumeYes);
  EXPECT_STREQ(cmd.WorkDirectory, "c:\\my dir\\");
  EXPECT_EQ(cmd.SolidFlags, 1u);

  CommandLine twoBlanks;
  // Text before the first switch is skipped. The second blank after -t belongs to that switch,
  // which is why "t " has its own row in the table above.
  twoBlanks.ApplySwitchString("junk -t  -m1");
  EXPECT_TRUE(twoBlanks.TestAfter);
  EXPECT_EQ(twoBlanks.CompressionLevel, 1);
}

TEST(SwitchStringTest, LaterSourcesOverrideAndListsAccumulate) {
  CommandLine cmd;
  cmd.ApplySwitchString("-m1 -x*.a -v10k");
  // Applied to the same object as the first string: the level is replaced and the mask appended.
  cmd.ApplySwitchString("-m4 -x*.b -v20k");
  EXPECT_EQ(cmd.CompressionLevel, 4);
  EXPECT_EQ(Items(cmd.Exclusions), (std::vector<std::string>{"*.a", "*.b"}));
  // A second size does not replace the first, even from a later string; 10 * 1024 stays and 20 *
  // 1024 is queued.
  EXPECT_EQ(cmd.VolumeSize, 10240);
  ASSERT_EQ(cmd.MoreVolumeSizes.Count, 1);
  EXPECT_EQ(cmd.MoreVolumeSizes[0], 20480);
}

TEST(SwitchStringTest, DoubleHyphenIsAnUnknownOptionHere) {
  ErrState.Clear();
  CommandLine cmd;
  testing::internal::CaptureStdout();
  // After the first hyphen is removed, the switch text is "-", which is what the message shows.
  EXPECT_THROW(cmd.ApplySwitchString("-y --"), int);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERROR: Unknown option: -");
  // Switches before the bad one have already taken effect and are not rolled back.
  EXPECT_TRUE(cmd.AssumeYes);
  EXPECT_EQ(ErrState.Code, kExitUserError);
}

TEST(SwitchStringTest, EnvironmentVariableIsApplied) {
  setenv("KEZ", "-m2 -ierr", 1);
  CommandLine cmd;
  cmd.ApplyEnvironment();
  EXPECT_EQ(cmd.CompressionLevel, 2);
  EXPECT_EQ(cmd.MessageMode, 1);
  // Removed before the second object reads the environment, and so that later tests do not inherit
  // it.
  unsetenv("KEZ");
  CommandLine unset;
  unset.ApplyEnvironment();
  EXPECT_EQ(unset.CompressionLevel, 3);
}

TEST(ParseCountOrPercentTest, Cases) {
  const struct {
    const char* text;
    // The fallback of -7 is returned only for empty text. A leading minus gives 0 whatever
    // follows, and percentages up to 100 come back negative, while 101% is returned as the count
    // 101.
    int32_t expected;
  } cases[] = {{"", -7}, {"-", 0}, {"-5", 0}, {"5", 5}, {"5%", -5}, {"100p", -100}, {"101%", 101}, {"3P", -3}};
  for (const auto& c : cases) EXPECT_EQ(CommandLine::ParseCountOrPercent(c.text, -7), c.expected) << c.text;
}

}  // namespace
