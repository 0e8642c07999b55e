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
  int color;
  const char* text;
  bool line_end;
};

constexpr Step kSteps[] = {
    {kLightGreen, "Usage:", true},
    {kSame, "          MORVEX C:\\path\\to\\news*.bag [<n>]", true},
    {kYellow, "  Morvex will read all the bag files matching the filespec.", true},
    {kSame, "  All messages will be placed into new bag files. The new bag", true},
    {kSame, "  files are named according to the first newsgroup on the", true},
    {kSame, "  \"Newsgroups: \" line in each message.", true},
    {kSame, "  For example, if the first newsgroup for a message is \"", false},
    {kWhite, "a", false},
    {kYellow, "lt.", false},
    {kWhite, "r", false},
    {kYellow, "ec.", false},
    {kWhite, "m", false},
    {kYellow, "usic\",", true},
    {kSame, "  then the message will be placed in a file called \"", false},
    {kWhite, "arm", false},
    {kYellow, ".bag\".", true},
    {kSame, "  The <n> parameter is the maximum filename length (1..8).", true},
    {kSame, "  After each bag is processed, it is deleted.", true},
    {kWhite, "  CAUTION: Do NOT use \"MORVEX *.BAG\".", false},
    {kYellow, " Output bag files are created/appended", true},
    {kSame, "  in the current directory, and the results would be poor at best.", true},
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
