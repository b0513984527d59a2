// The command line of a run: the switch parser, the sources of switches and
// arguments (configuration file, environment, arguments), the dispatcher,
// the banner and the help text. It fills the options record it extends.
#pragma once

#include "base/options.h"

// Set once the banner has been printed; it appears at most once per run.
extern bool BannerShown;

// Version and release date shown in the banner.
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 30;
constexpr int kReleaseDay = 22;
constexpr int kReleaseMonthIndex = 0;
constexpr int kReleaseYear = 2004;

class CommandLine : public CommandOptions {
 public:
  // Switch parser.
  static bool IsSwitchChar(char c);
  // One switch, the text after its '-'.
  void ApplySwitch(const char* text);
  // "Unknown option", exit code 7.
  [[noreturn]] void RejectSwitch(const char* text);
  // Copies a value into a fixed field; one that does not fit is exit code 7.
  void SetField(char* field, const char* value, int32_t size, const char* what);
  // Ends the run (exit 7) when the value would not fit size characters with
  // its end: a switch value is never cut.
  void RequireFits(const char* value, int32_t size, const char* what);
  static uint32_t ParseAttributes(const char* text);
  static int32_t ParseCountOrPercent(const char* text, int32_t defaultValue);
  bool CheckDictionarySize();

  // Sources of switches and arguments.
  static bool ConfigAllowed(int argc, const char* const* argv);
  void ApplyConfigFile();
  void ApplyEnvironment();
  void ApplySwitchString(const char* text);
  void TakeArgument(const char* arg, const WideChar* argW);
  void CompleteParsing();
  void PrintBanner();
  void PrintHelpAndExit();

  // Dispatcher.
  void RunCommand();

 private:
  void ApplySwitchGroupM(const char* s);
  void ApplySwitchMc(const char* par);
  void ApplySwitchMs(const char* list);
  void ApplySwitchTs(const char* s);
  void ApplySwitchV(const char* s);
  void ApplySwitchSfx(const char* module);
  void ReadListArgument(const char* name, NameList* list);
};
