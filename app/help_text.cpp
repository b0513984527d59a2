// The help text and the routine that prints it and ends the run.
#include <cstddef>

#include "app/command_line.h"
#include "base/console.h"
#include "base/error_state.h"
#include "platform/host.h"

namespace {

// Prints the summary of commands and switches and ends the run with the success code. The text is
// a constant table whose rows pair a line of help with a condition for showing it; the print
// routine walks the table in order and asks the host for its mode to settle the conditional rows.
// The switch parser comes here for "-?", the dispatcher for a command it does not accept or a
// missing archive name. The table is display text that parsing never consults, so a new switch
// needs its case in ApplySwitch as well as a row here.
enum HelpShown { kHelpAlways, kHelpNever, kHelpOs2Only };

// The rows below fill this by position, text first and condition second. A row written without its
// condition would still compile and would be shown, because the missing member becomes zero and
// zero is kHelpAlways.
struct HelpLine {
  // Starts with its own newline and has none at the end, so a row closes the line before it; a
  // section title starts with two to leave a blank line. The gap before the description is padded
  // with spaces by hand, so a new row has to be padded to the same column.
  const char* Text;
  // Decided anew at print time rather than when the table is built, since the host mode is known
  // only at run time. A row that must not appear keeps its place in the table and is skipped by
  // the loop.
  HelpShown Shown;
};

// Lines marked never describe switches the parser accepts but this build
// keeps out of the help; the extended-attribute line is for OS/2 mode only.
const HelpLine kHelpLines[] = {
    {"\nUsage:     kez <command> -<switch 1> -<switch N> <archive> <files...>", kHelpAlways},
    {"\n               <@listfiles...> <path_to_extract\\>", kHelpAlways},
    {"\n\n<Commands>", kHelpAlways},
    {"\n  a             Add files to archive", kHelpAlways},
    {"\n  c             Add archive comment", kHelpAlways},
    {"\n  cf            Add files comment", kHelpAlways},
    {"\n  cw            Write archive comment to file", kHelpAlways},
    {"\n  d             Delete files from archive", kHelpAlways},
    {"\n  e             Extract files to current directory", kHelpAlways},
    {"\n  f             Freshen files in archive", kHelpAlways},
    {"\n  i[par]=<str>  Find string in archives", kHelpAlways},
    {"\n  k             Lock archive", kHelpAlways},
    {"\n  l[t,b]        List archive [technical, bare]", kHelpAlways},
    {"\n  m[f]          Move to archive [files only]", kHelpAlways},
    {"\n  p             Print file to stdout", kHelpAlways},
    {"\n  r             Repair archive", kHelpAlways},
    {"\n  rc            Reconstruct missing volumes", kHelpAlways},
    {"\n  rn            Rename archived files", kHelpAlways},
    {"\n  rr[N]         Add data recovery record", kHelpAlways},
    {"\n  rv[N]         Create recovery volumes", kHelpAlways},
    {"\n  s[name|-]     Convert archive to or from SFX", kHelpAlways},
    {"\n  t             Test archive files", kHelpAlways},
    {"\n  u             Update files in archive", kHelpAlways},
    {"\n  v[t,b]        Verbosely list archive [technical,bare]", kHelpAlways},
    {"\n  x             Extract files with full path", kHelpAlways},
    {"\n\n<Switches>", kHelpAlways},
    {"\n  -             Stop switches scanning", kHelpAlways},
    {"\n  ac            Clear Archive attribute after compression or extraction", kHelpNever},
    {"\n  ad            Append archive name to destination path", kHelpAlways},
    {"\n  ag[format]    Generate archive name using the current date", kHelpAlways},
    {"\n  ao            Add files with Archive attribute set", kHelpNever},
    {"\n  ap<path>      Set path inside archive", kHelpAlways},
    {"\n  as            Synchronize archive contents", kHelpAlways},
    {"\n  av            Put authenticity verification", kHelpAlways},
    {"\n  av-           Disable authenticity verification check", kHelpAlways},
    {"\n  c-            Disable comments show", kHelpAlways},
    {"\n  cfg-          Disable read configuration", kHelpAlways},
    {"\n  cl            Convert names to lower case", kHelpAlways},
    {"\n  cu            Convert names to upper case", kHelpAlways},
    {"\n  df            Delete files after archiving", kHelpAlways},
    {"\n  dh            Open shared files", kHelpAlways},
    {"\n  ds            Disable name sort for solid archive", kHelpAlways},
    {"\n  e<attr>       Set file exclude attributes", kHelpAlways},
    {"\n  ed            Do not add empty directories", kHelpAlways},
    {"\n  ee            Do not save and extract extended attributes", kHelpOs2Only},
    {"\n  en            Do not put 'end of archive' block", kHelpAlways},
    {"\n  ep            Exclude paths from names", kHelpAlways},
    {"\n  ep1           Exclude base directory from names", kHelpAlways},
    {"\n  ep2           Expand paths to full", kHelpAlways},
    {"\n  f             Freshen files", kHelpAlways},
    {"\n  hp[password]  Encrypt both file data and headers", kHelpAlways},
    {"\n  idp           Disable percentage display", kHelpAlways},
    {"\n  ieml[addr]    Send archive by email", kHelpNever},
    {"\n  ierr          Send all messages to stderr", kHelpAlways},
    {"\n  ilog[name]    Log errors to file", kHelpAlways},
    {"\n  inul          Disable all messages", kHelpAlways},
    {"\n  ioff          Turn PC off after completing an operation", kHelpNever},
    {"\n  isnd          Enable sound", kHelpAlways},
    {"\n  k             Lock archive", kHelpAlways},
    {"\n  kb            Keep broken extracted files", kHelpAlways},
    {"\n  m<0..5>       Set compression level (0-store...3-default...5-maximal)", kHelpAlways},
    {"\n  mc<par>       Set advanced compression parameters", kHelpAlways},
    {"\n  md<size>      Dictionary size in KB (64,128,256,512,1024,2048,4096 or A-G)", kHelpAlways},
    {"\n  ms[ext;ext]   Specify file types to store", kHelpAlways},
    {"\n  o+            Overwrite existing files", kHelpAlways},
    {"\n  o-            Do not overwrite existing files", kHelpAlways},
    {"\n  ol            Save symbolic links as the link instead of the file", kHelpNever},
    {"\n  os            Save NTFS streams", kHelpNever},
    {"\n  ow            Save or restore file owner and group", kHelpNever},
    {"\n  p[password]   Set password", kHelpAlways},
    {"\n  p-            Do not query password", kHelpAlways},
    {"\n  r             Recurse subdirectories", kHelpAlways},
    {"\n  r0            Recurse subdirectories for wildcard names only", kHelpAlways},
    {"\n  ri<P>[:<S>]   Set priority (0-default,1-min..15-max) and sleep time in ms", kHelpAlways},
    {"\n  rr[N]         Add data recovery record", kHelpAlways},
    {"\n  rv[N]         Create recovery volumes", kHelpAlways},
    {"\n  s[<N>,v[-],e] Create solid archive", kHelpAlways},
    {"\n  s-            Disable solid archiving", kHelpAlways},
    {"\n  sfx[name]     Create SFX archive", kHelpAlways},
    {"\n  si[name]      Read data from standard input (stdin)", kHelpAlways},
    {"\n  t             Test files after archiving", kHelpAlways},
    {"\n  ta<date>      Process files modified after <date> in YYYYMMDDHHMMSS format", kHelpAlways},
    {"\n  tb<date>      Process files modified before <date> in YYYYMMDDHHMMSS format", kHelpAlways},
    {"\n  tk            Keep original archive time", kHelpAlways},
    {"\n  tl            Set archive time to latest file", kHelpAlways},
    {"\n  tn<time>      Process files newer than <time>", kHelpAlways},
    {"\n  to<time>      Process files older than <time>", kHelpAlways},
    {"\n  ts<m,c,a>[N]  Save or restore file time (modification, creation, access)", kHelpAlways},
    {"\n  u             Update files", kHelpAlways},
    {"\n  v             Create volumes with size autodetection or list all volumes", kHelpAlways},
    {"\n  v<size>[k,b]  Create volumes with size=<size>*1000 [*1024, *1]", kHelpAlways},
    {"\n  vd            Erase disk contents before creating volume", kHelpNever},
    {"\n  ver[n]        File version control", kHelpAlways},
    {"\n  vn            Use the old style volume naming scheme", kHelpAlways},
    {"\n  vp            Pause before each volume", kHelpAlways},
    {"\n  w<path>       Assign work directory", kHelpAlways},
    {"\n  x<file>       Exclude specified file", kHelpAlways},
    {"\n  x@            Read file names to exclude from stdin", kHelpAlways},
    {"\n  x@<list>      Exclude files in specified list file", kHelpAlways},
    {"\n  y             Assume Yes on all queries", kHelpAlways},
    {"\n  z<file>       Read archive comment from file", kHelpAlways},
};

}  // namespace

// How much is set up depends on the caller. For "-?" the arguments are still being read, so the
// output mode, log name and other settings that main passes on after parsing are not in force, and
// switches further right are never seen. From RunCommand all of them apply.
void CommandLine::PrintHelpAndExit() {
  // For "-?" this call prints the banner, as main has not reached its own call yet. From
  // RunCommand main has already made that call, so BannerShown keeps it from appearing twice.
  PrintBanner();
  const bool os2Mode = !HostIsDosMode();
  for (const HelpLine& line : kHelpLines) {
    // With HostIsDosMode() true, os2Mode is false and the "ee" row is skipped; with it false, the
    // row is printed. A kHelpNever row is skipped in both modes.
    if (line.Shown == kHelpNever || (line.Shown == kHelpOs2Only && !os2Mode)) continue;
    // The row goes in as the argument of "%s", not as the format itself, so a percent sign in a
    // help line or in what MessageText returns for it is printed as it stands.
    ConsolePrint("%s", MessageText(line.Text));
  }
  // Ends the last row, which has no newline of its own.
  ConsolePrint("\n");
  // Asking for help counts as success, and so does landing here through an unknown command or a
  // missing archive name, whereas a bad switch ends with kExitUserError. RunCommand has no return
  // after its calls to this routine, so it counts on the run ending here.
  ErrState.Quit(kExitSuccess);
}
