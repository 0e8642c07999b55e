/*
 * Prints a fixed help text in color, then leaves through ProgramExit, so control never comes back
 * to the caller. The text color is console state shared by both helpers: Line prints in whatever
 * color was set last, while Colored changes it for what follows too.
 */
#include "driver/usage.h"

#include "console/console.h"
#include "driver/program_exit.h"

namespace {

constexpr int kLightGreen = 10;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

void Line(const char* text) {
  WriteText(text);
  WriteLine();
}

void Colored(int color, const char* text) {
  SetTextColor(color);
  WriteText(text);
}

}  // namespace

void ShowUsage() {
  WriteText('\a');
  SetTextColor(kLightGreen);
  Line("Usage:");
  Line("          MORVEX C:\\path\\to\\news*.bag [<n>]");
  SetTextColor(kYellow);
  Line("  Morvex will read all the bag files matching the filespec.");
  Line("  All messages will be placed into new bag files. The new bag");
  Line("  files are named according to the first newsgroup on the");
  Line("  \"Newsgroups: \" line in each message.");
  WriteText("  For example, if the first newsgroup for a message is \"");
  // White picks out the letters that form the file name: a, r and m of "alt.rec.music" give
  // "arm.bag".
  Colored(kWhite, "a");
  Colored(kYellow, "lt.");
  Colored(kWhite, "r");
  Colored(kYellow, "ec.");
  Colored(kWhite, "m");
  Colored(kYellow, "usic\",");
  WriteLine();
  WriteText("  then the message will be placed in a file called \"");
  Colored(kWhite, "arm");
  Colored(kYellow, ".bag\".");
  WriteLine();
  Line("  The <n> parameter is the maximum filename length (1..8).");
  Line("  After each bag is processed, it is deleted.");
  Colored(kWhite, "  CAUTION: Do NOT use \"MORVEX *.BAG\".");
  // Colored left white on and ended no line, so the next text continues this row in yellow.
  SetTextColor(kYellow);
  Line(" Output bag files are created/appended");
  Line("  in the current directory, and the results would be poor at best.");
  ProgramExit(kExitUsage);
}
