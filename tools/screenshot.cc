// Runs morvex on a pseudo-terminal and writes what the terminal emulator
// (libvterm) shows at the end as an SVG picture, cell by cell.
//
//   morvex_screenshot OUT.svg ROWS COLS DIR [ARG...]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "tests/support/pty_screen.h"

namespace {

// The PC palette, as the VGA shows it.
const char* const kPalette[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                  "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                  "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// Every position and width in the picture is a multiple of this cell, in SVG units: 25 rows of 80
// columns make 720 by 450.
constexpr int kCellW = 9;
constexpr int kCellH = 18;

// The three markup characters become entities. The buffer takes at most three bytes, so c must lie
// below U+10000; the returned length bounds the string, as nothing terminates it.
std::string Xml(char32_t c) {
  if (c == '<') return "&lt;";
  if (c == '>') return "&gt;";
  if (c == '&') return "&amp;";
  char utf8[3];
  return std::string(utf8, EncodeUtf8(c, utf8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s OUT.svg ROWS COLS DIR [ARG...]\n", argv[0]);
    return 2;
  }
  int rows = std::stoi(argv[2]), cols = std::stoi(argv[3]);
  RunOptions options;
  options.cwd = argv[4];
  for (int i = 5; i < argc; ++i) options.args.emplace_back(argv[i]);
  PtyScreen screen(rows, cols);
  RunResult r = screen.Run(options);

  std::ofstream svg(argv[1]);
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << cols * kCellW << "\" height=\""
      << rows * kCellH << "\" font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" "
      << "font-size=\"15\">\n<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
  for (int row = 1; row <= rows; ++row) {
    int y = (row - 1) * kCellH;
    // Runs of one background, then runs of one foreground.
    for (int col = 1; col <= cols;) {
      ScreenCell first = screen.At(row, col);
      // A negative background counts as black. end stops one past the run: columns 3 to 5 give end
      // 6, x 18 and width 27.
      int bg = first.bg < 0 ? 0 : first.bg, end = col;
      while (end <= cols && (screen.At(row, end).bg < 0 ? 0 : screen.At(row, end).bg) == bg) ++end;
      // Black needs no rectangle, as the whole picture is already filled with it.
      if (bg != 0) {
        svg << "<rect x=\"" << (col - 1) * kCellW << "\" y=\"" << y << "\" width=\""
            << (end - col) * kCellW << "\" height=\"" << kCellH << "\" fill=\"" << kPalette[bg]
            << "\"/>\n";
      }
      col = end;
    }
    for (int col = 1; col <= cols;) {
      ScreenCell first = screen.At(row, col);
      // A negative foreground counts as palette entry 7, light grey.
      int fg = first.fg < 0 ? 7 : first.fg, end = col;
      std::string text;
      while (end <= cols) {
        ScreenCell c = screen.At(row, end);
        if ((c.fg < 0 ? 7 : c.fg) != fg) break;
        text += Xml(c.ch);
        ++end;
      }
      // A run of spaces alone draws nothing; its background is already painted.
      if (text.find_first_not_of(' ') != std::string::npos) {
        // textLength holds the run to its cells whatever the font's own advance, so columns stay
        // aligned. The baseline lies 5 above the cell's bottom: y is 13 for row 1.
        svg << "<text x=\"" << (col - 1) * kCellW << "\" y=\"" << y + kCellH - 5 << "\" fill=\""
            << kPalette[fg] << "\" textLength=\"" << (end - col) * kCellW
            << "\" lengthAdjust=\"spacingAndGlyphs\" xml:space=\"preserve\">" << text
            << "</text>\n";
      }
      col = end;
    }
  }
  svg << "</svg>\n";
  // Only a negative exit code fails the tool; a positive one from morvex still gives 0, with the
  // picture written.
  return r.exit_code < 0 ? 1 : 0;
}
