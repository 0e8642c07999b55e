#include "driver/banner_image.h"

#include <initializer_list>
#include <string_view>

namespace {

// The title between « and » on row 2 (19 cells), and the notice on row 7
// around the year, which is written over columns 43-46.
constexpr std::string_view kTitle = "Usenet Bag Splitter";
constexpr std::string_view kNoticeBeforeYear = "Freeware,";                 // 33-41
constexpr std::string_view kNoticeAfterYear = ": sorts news by newsgroup";  // 47-71

constexpr std::uint8_t kDarkFrame = 0x38;   // dark grey on cyan
constexpr std::uint8_t kLightFrame = 0x3B;  // light cyan on cyan
constexpr std::uint8_t kTitleAttr = 0x3E;   // yellow on cyan
constexpr std::uint8_t kDarkBox = 0x30;     // black on cyan
constexpr std::uint8_t kLightBox = 0x3F;    // white on cyan
constexpr std::uint8_t kInside = 0x0F;      // white on black
constexpr std::uint8_t kInsideText = 0x0C;  // light red on black

constexpr std::uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9,
                       kHorizontal = 0xC4, kVertical = 0xB3, kOpenMark = 0xAE, kCloseMark = 0xAF;

class Image {
 public:
  constexpr Image() {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      bytes[i] = ' ';
      bytes[i + 1] = kInside;
    }
  }
  // Rows and columns are 1-based; ranges include both ends.
  constexpr void Char(int row, int col, std::uint8_t c) { bytes[Offset(row, col)] = c; }
  constexpr void Chars(int row, int from, int to, std::uint8_t c) {
    for (int col = from; col <= to; ++col) Char(row, col, c);
  }
  constexpr void Text(int row, int col, std::string_view text) {
    for (char c : text) Char(row, col++, static_cast<std::uint8_t>(c));
  }
  constexpr void Attr(int row, int from, int to, std::uint8_t a) {
    for (int col = from; col <= to; ++col) bytes[Offset(row, col) + 1] = a;
  }
  // Attributes of a whole row as consecutive runs from column 1, each given
  // by its last column.
  struct Run {
    int last;
    std::uint8_t attr;
  };
  constexpr void AttrRuns(int row, std::initializer_list<Run> runs) {
    int from = 1;
    for (const Run& run : runs) {
      Attr(row, from, run.last, run.attr);
      from = run.last + 1;
    }
  }
  constexpr void CopyRow(int to, int from) {
    for (int col = 1; col <= 80; ++col) {
      bytes[Offset(to, col)] = bytes[Offset(from, col)];
      bytes[Offset(to, col) + 1] = bytes[Offset(from, col) + 1];
    }
  }

  std::array<std::uint8_t, kBannerBytes> bytes{};

 private:
  static constexpr std::size_t Offset(int row, int col) {
    return static_cast<std::size_t>(((row - 1) * 80 + (col - 1)) * 2);
  }
};

// A frame's top or bottom edge over columns 1 to 78.
constexpr void FrameEdge(Image& im, int row, std::uint8_t left, std::uint8_t right, bool top) {
  im.Char(row, 1, left);
  im.Chars(row, 2, 77, kHorizontal);
  im.Char(row, 78, right);
  if (top) {
    im.AttrRuns(row, {{77, kDarkFrame}, {78, kLightFrame}});
  } else {
    im.AttrRuns(row, {{1, kDarkFrame}, {78, kLightFrame}});
  }
}

// Row 6 of the second frame: the sides of the three boxes.
constexpr void BoxSides(Image& im, int row) {
  for (int col : {1, 3, 5, 7, 72, 74, 76, 78}) im.Char(row, col, kVertical);
  im.AttrRuns(row, {{2, kDarkFrame},
                    {4, kDarkBox},
                    {6, kLightBox},
                    {7, kDarkBox},
                    {71, kInside},
                    {73, kLightBox},
                    {75, kDarkBox},
                    {77, kLightBox},
                    {78, kLightFrame}});
}

// Rows 5 and 9: the tops and bottoms of the three boxes.
constexpr void BoxEdges(Image& im, int row, std::uint8_t left, std::uint8_t right) {
  im.Char(row, 1, kVertical);
  im.Char(row, 78, kVertical);
  for (int col : {3, 7, 74}) im.Char(row, col, left);
  im.Char(row, 4, kHorizontal);
  im.Chars(row, 8, 71, kHorizontal);
  im.Char(row, 75, kHorizontal);
  for (int col : {5, 72, 76}) im.Char(row, col, right);
}

constexpr Image MakeBanner() {
  Image im;
  // Title frame, rows 1-3.
  FrameEdge(im, 1, kTopLeft, kTopRight, true);
  im.Char(2, 1, kVertical);
  im.Char(2, 78, kVertical);
  im.Char(2, 29, kOpenMark);
  im.Text(2, 31, kTitle);
  im.Char(2, 51, kCloseMark);
  im.AttrRuns(2, {{28, kDarkFrame}, {77, kTitleAttr}, {78, kLightFrame}});
  FrameEdge(im, 3, kBottomLeft, kBottomRight, false);

  // Second frame, rows 4-11, with three boxes on rows 5-9.
  im.CopyRow(4, 1);
  BoxEdges(im, 5, kTopLeft, kTopRight);
  im.AttrRuns(5, {{2, kDarkFrame},
                  {4, kDarkBox},
                  {6, kLightBox},
                  {71, kDarkBox},
                  {73, kLightBox},
                  {75, kDarkBox},
                  {77, kLightBox},
                  {78, kLightFrame}});
  BoxSides(im, 6);
  im.CopyRow(7, 6);
  im.Char(7, 21, 'v');
  im.Text(7, 33, kNoticeBeforeYear);
  im.Text(7, 47, kNoticeAfterYear);
  im.Attr(7, 11, 24, kInsideText);
  im.Attr(7, 33, 71, kInsideText);
  im.CopyRow(8, 6);
  BoxEdges(im, 9, kBottomLeft, kBottomRight);
  im.AttrRuns(9, {{2, kDarkFrame},
                  {3, kDarkBox},
                  {6, kLightBox},
                  {7, kDarkBox},
                  {73, kLightBox},
                  {74, kDarkBox},
                  {77, kLightBox},
                  {78, kLightFrame}});
  im.Char(10, 1, kVertical);
  im.Char(10, 78, kVertical);
  im.AttrRuns(10, {{77, kDarkFrame}, {78, kLightFrame}});
  im.CopyRow(11, 3);
  return im;
}

static_assert(kTitle.size() == 19);
static_assert(kNoticeBeforeYear.size() == 9 && kNoticeAfterYear.size() == 25);

}  // namespace

constinit const std::array<std::uint8_t, kBannerBytes> BannerImage = MakeBanner().bytes;
