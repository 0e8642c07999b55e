#pragma once

// Clears the screen, draws the banner in rows 1 to 11 and confines all later
// output to the window from row 13 to the last row, in light red on black.
void ShowBanner();
