#pragma once

#include <array>
#include <cstdint>

// Screen rows 1 to 11 of the banner: 11 rows of 80 cells, each a code page 437
// character byte followed by an attribute byte.
constexpr std::size_t kBannerRows = 11;
constexpr std::size_t kBannerBytes = kBannerRows * 80 * 2;  // 1760

extern const std::array<std::uint8_t, kBannerBytes> BannerImage;
