// The banner and the usage screen as a terminal shows them, cell by cell.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty_screen.h"
#include "tests/support/temp_dir.h"

namespace {

// The banner's rows written as "code@columns" lists (hexadecimal codes,
// columns "a-b" or "a"), characters and attributes apart; every cell not
// named holds a blank, and columns 79-80 are blanks in 0Fh.
struct BannerRow {
  const char* chars;
  const char* attrs;
};

const BannerRow kRows[11] = {
    {"DA@1 C4@2-77 BF@78", "38@1-77 3B@78"},
    {"B3@1 B3@78 AE@29 AF@51", "38@1-28 3E@29-77 3B@78"},
    {"C0@1 C4@2-77 D9@78", "38@1 3B@2-78"},
    {"DA@1 C4@2-77 BF@78", "38@1-77 3B@78"},
    {"B3@1 B3@78 DA@3 DA@7 DA@74 C4@4 C4@8-71 C4@75 BF@5 BF@72 BF@76",
     "38@1-2 30@3-4 3F@5-6 30@7-71 3F@72-73 30@74-75 3F@76-77 3B@78"},
    {"B3@1 B3@3 B3@5 B3@7 B3@72 B3@74 B3@76 B3@78",
     "38@1-2 30@3-4 3F@5-6 30@7 0F@8-71 3F@72-73 30@74-75 3F@76-77 3B@78"},
    {"B3@1 B3@3 B3@5 B3@7 B3@72 B3@74 B3@76 B3@78 76@21",
     "38@1-2 30@3-4 3F@5-6 30@7 0F@8-71 3F@72-73 30@74-75 3F@76-77 3B@78 0C@11-24 0C@33-71"},
    {"B3@1 B3@3 B3@5 B3@7 B3@72 B3@74 B3@76 B3@78",
     "38@1-2 30@3-4 3F@5-6 30@7 0F@8-71 3F@72-73 30@74-75 3F@76-77 3B@78"},
    {"B3@1 B3@78 C0@3 C0@7 C0@74 C4@4 C4@8-71 C4@75 D9@5 D9@72 D9@76",
     "38@1-2 30@3 3F@4-6 30@7 3F@8-73 30@74 3F@75-77 3B@78"},
    {"B3@1 B3@78", "38@1-77 3B@78"},
    {"C0@1 C4@2-77 D9@78", "38@1 3B@2-78"},
};

const std::map<int, char32_t> kGlyphs = {
    {0xDA, U'┌'}, {0xBF, U'┐'}, {0xC0, U'└'}, {0xD9, U'┘'}, {0xC4, U'─'},
    {0xB3, U'│'}, {0xAE, U'«'}, {0xAF, U'»'}, {0x76, U'v'}, {0x20, U' '},
};

// Applies "code@from-to" items to an 80-cell row.
void Apply(const char* items, std::vector<int>& row) {
  std::istringstream in(items);
  std::string item;
  while (in >> item) {
    int code = std::stoi(item.substr(0, 2), nullptr, 16);
    std::string cols = item.substr(3);
    std::size_t dash = cols.find('-');
    int from = std::stoi(cols.substr(0, dash));
    int to = dash == std::string::npos ? from : std::stoi(cols.substr(dash + 1));
    for (int c = from; c <= to; ++c) row[static_cast<std::size_t>(c)] = code;
  }
}

// Cells whose characters the title, the notice and the three fields set.
bool IsFreeText(int row, int col) {
  if (row == 2) return col >= 31 && col <= 49;
  if (row == 7)
    return (col >= 33 && col <= 71) || (col >= 9 && col <= 14) || (col >= 22 && col <= 24);
  return false;
}

void ExpectBanner(const PtyScreen& screen) {
  for (int row = 1; row <= 11; ++row) {
    std::vector<int> chars(81, 0x20), attrs(81, 0x0F);
    Apply(kRows[row - 1].chars, chars);
    Apply(kRows[row - 1].attrs, attrs);
    // The three fields are written in light red over the image.
    if (row == 7) {
      for (int c : {9, 10, 11, 12, 13, 14, 22, 23, 24, 43, 44, 45, 46}) attrs[c] = 0x0C;
    }
    for (int col = 1; col <= 80; ++col) {
      ScreenCell cell = screen.At(row, col);
      if (!IsFreeText(row, col)) {
        EXPECT_EQ(cell.ch, kGlyphs.at(chars[col])) << "row " << row << " col " << col;
      }
      EXPECT_EQ(cell.fg, attrs[col] & 0x0F) << "row " << row << " col " << col;
      EXPECT_EQ(cell.bg, attrs[col] >> 4) << "row " << row << " col " << col;
      EXPECT_FALSE(cell.blink);
    }
  }
  std::string row7 = screen.Row(7);
  EXPECT_EQ(row7.find("│ │ │ │ Morvex      v1.0"), 0u) << row7;
  // Columns 42-46 of the notice: a blank and the year.
  EXPECT_EQ(screen.At(7, 42).ch, U' ');
  std::u32string year;
  for (int c = 43; c <= 46; ++c) year += screen.At(7, c).ch;
  EXPECT_EQ(year, U"1995");
  EXPECT_EQ(screen.Row(12), "") << "row 12 stays blank";
  EXPECT_EQ(screen.At(12, 1).bg, 0);
}

const char* const kUsage[12] = {
    "Usage:",
    "          MORVEX C:\\path\\to\\news*.bag [<n>]",
    "  Morvex will read all the bag files matching the filespec.",
    "  All messages will be placed into new bag files. The new bag",
    "  files are named according to the first newsgroup on the",
    "  \"Newsgroups: \" line in each message.",
    "  For example, if the first newsgroup for a message is \"alt.rec.music\",",
    "  then the message will be placed in a file called \"arm.bag\".",
    "  The <n> parameter is the maximum filename length (1..8).",
    "  After each bag is processed, it is deleted.",
    "  CAUTION: Do NOT use \"MORVEX *.BAG\". Output bag files are created/appended",
    "  in the current directory, and the results would be poor at best.",
};

// The colour a usage cell must have: light green for the first two lines,
// white for a, r, m, arm and the caution, yellow for the rest.
int UsageColor(int line, int col) {
  if (line <= 2) return 10;
  if (line == 7 && (col == 57 || col == 61 || col == 65)) return 15;
  if (line == 8 && col >= 53 && col <= 55) return 15;
  if (line == 11 && col <= 37) return 15;
  return 14;
}

TEST(Banner, DrawnCellByCellOnStandardTallAndWideScreens) {
  for (auto [rows, cols] : {std::pair{25, 80}, std::pair{50, 80}, std::pair{25, 100}}) {
    TempDir dir;
    PtyScreen screen(rows, cols);
    RunResult r = screen.Run({{"nothing*.bag"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0);
    ExpectBanner(screen);
    EXPECT_EQ(screen.cursor_row(), 13) << "the cursor waits in the window's first cell";
    EXPECT_EQ(screen.cursor_col(), 1);
    for (int row = 13; row <= rows; ++row) EXPECT_EQ(screen.Row(row), "") << row;
    // A wider terminal: the program uses its first 80 columns only.
    for (int col = 81; col <= cols; ++col) EXPECT_EQ(screen.At(1, col).bg, -1) << col;
  }
}

TEST(Usage, TwelveLinesInTheirColoursAndNothingAfter) {
  for (const char* arg : {"", "*.bag", "*.BAG"}) {
    TempDir dir;
    PtyScreen screen(25, 80);
    std::vector<std::string> args;
    if (*arg != 0) args.push_back(arg);
    RunResult r = screen.Run({args, dir.path()});
    EXPECT_EQ(r.exit_code, 2) << arg;
    ExpectBanner(screen);
    for (int line = 1; line <= 12; ++line) {
      int row = 12 + line;
      EXPECT_EQ(screen.Row(row), kUsage[line - 1]) << arg << " line " << line;
      int length = static_cast<int>(std::string(kUsage[line - 1]).size());
      for (int col = 1; col <= length; ++col) {
        EXPECT_EQ(screen.At(row, col).fg, UsageColor(line, col))
            << arg << " line " << line << " col " << col;
        EXPECT_EQ(screen.At(row, col).bg, 0);
      }
    }
    EXPECT_EQ(screen.cursor_row(), 25) << "the cursor ends after the twelfth line";
    EXPECT_EQ(screen.cursor_col(), 1);
    EXPECT_NE(screen.raw().find('\a'), std::string::npos);
  }
}

TEST(Banner, StaysInPlaceWhileTheWindowScrollsOnTallerScreens) {
  // 43 and 50 rows give windows of 31 and 38 rows; beyond 61 rows the 60
  // line ends of the banner reach only row 61, which ends the window.
  for (auto [rows, bottom] : {std::pair{43, 43}, std::pair{50, 50}, std::pair{70, 61}}) {
    TempDir dir;
    std::string bag;
    for (int i = 0; i < 200; ++i) bag += "#! rnews\nNewsgroups: a.b\n\n" + std::to_string(i) + "\n";
    dir.Write("in/n.bag", bag);
    // Enough lines to scroll any of these windows many times.
    for (int i = 0; i < 60; ++i) dir.Write("in/n" + std::to_string(i) + ".bag", "");
    PtyScreen screen(rows, 80);
    RunResult r = screen.Run({{"in/n*.bag"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0);
    ExpectBanner(screen);
    EXPECT_EQ(screen.cursor_row(), bottom) << rows;
    EXPECT_EQ(screen.Row(bottom - 2), "Processing: in/n9.bag") << rows;
    if (bottom < rows) {
      EXPECT_EQ(screen.Row(bottom + 1), "") << "nothing below the window";
    }
  }
}

}  // namespace
