#include "driver/banner.h"

#include "console/console.h"
#include "driver/banner_image.h"

void ShowBanner() {
  ClearScreen();
  // The cursor ends on the last row of any screen of up to 61 rows, which
  // tells how many rows the screen has.
  for (int i = 0; i < 60; ++i) WriteLine();
  auto screen_rows = static_cast<std::uint8_t>(CursorRow());
  SetTextBackground(0);
  CopyToScreen(BannerImage.data(), BannerImage.size());
  SetTextColor(12);
  MoveCursor(9, 7);
  WriteText("Morvex");
  MoveCursor(22, 7);
  WriteText("1.0");
  MoveCursor(43, 7);
  WriteText("1995");
  SetWindow(1, 13, 80, screen_rows);
  MoveCursor(1, 1);
}
