#include "driver/usage.h"

#include <unistd.h>

#include <string>

#include "console/console.h"
#include "driver/program_exit.h"

namespace {

constexpr int kSame = -1;
constexpr int kLightGreen = 10;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// The usage text as the screen writes it: a colour set before the text (or
// kept), the text, and whether a line end follows.
struct Step {
  const char* text;
  int color;
  bool line_end;
};

constexpr Step kSteps[] = {
    {"Usage:", kLightGreen, true},
    {"          MORVEX C:\\path\\to\\news*.bag [<n>]", kSame, true},
    {"  Morvex will read all the bag files matching the filespec.", kYellow, true},
    {"  All messages will be placed into new bag files. The new bag", kSame, true},
    {"  files are named according to the first newsgroup on the", kSame, true},
    {"  \"Newsgroups: \" line in each message.", kSame, true},
    {"  For example, if the first newsgroup for a message is \"", kSame, false},
    {"a", kWhite, false},
    {"lt.", kYellow, false},
    {"r", kWhite, false},
    {"ec.", kYellow, false},
    {"m", kWhite, false},
    {"usic\",", kYellow, true},
    {"  then the message will be placed in a file called \"", kSame, false},
    {"arm", kWhite, false},
    {".bag\".", kYellow, true},
    {"  The <n> parameter is the maximum filename length (1..8).", kSame, true},
    {"  After each bag is processed, it is deleted.", kSame, true},
    {"  CAUTION: Do NOT use \"MORVEX *.BAG\".", kWhite, false},
    {" Output bag files are created/appended", kYellow, true},
    {"  in the current directory, and the results would be poor at best.", kSame, true},
};

// The options, after the usage text of --help.
constexpr const char* kOptionLines[] = {
    "Options, before the pattern:",
    "  -v, --verbose  without a terminal, report progress on standard error",
    "  -h, --help     show this text and exit",
    "      --version  show the version and exit",
    "  --             the next argument is the pattern, even if it starts with -",
};

// The usage text as plain lines, each with its line end.
template <typename Out>
void PlainLines(Out out) {
  std::string line;
  for (const Step& step : kSteps) {
    line += step.text;
    if (!step.line_end) continue;
    out(line);
    line.clear();
  }
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void ShowUsage() {
  WriteText('\a');
  for (const Step& step : kSteps) {
    if (step.color != kSame) SetTextColor(step.color);
    WriteText(step.text);
    if (step.line_end) WriteLine();
  }
  // A run whose window is shown nowhere still tells how to call it.
  if (ConsoleQuiet()) PlainLines([](const std::string& line) { WriteUnshownLine(PString(line)); });
  ProgramExit(kExitUsage);
}

int WriteHelp() {
  std::string text;
  PlainLines([&](const std::string& line) { text += line + "\n"; });
  text += "\n";
  for (const char* line : kOptionLines) text += std::string(line) + "\n";
  return WriteAll(STDOUT_FILENO, text) ? kExitDone : kExitFatal;
}
