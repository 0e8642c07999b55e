#include "console/cp437.h"

#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Cp437, EveryCodeHasItsOwnCharacterAndSurvivesUtf8) {
  std::map<char32_t, int> seen;
  for (int code = 1; code < 256; ++code) {
    char32_t cp = Cp437ToUnicode(static_cast<unsigned char>(code));
    auto [it, fresh] = seen.emplace(cp, code);
    EXPECT_TRUE(fresh) << std::hex << code << " and " << it->second << " show alike";
    // Decode the UTF-8 form again.
    char buf[3];
    std::size_t n = EncodeUtf8(cp, buf);
    char32_t back = n == 1   ? static_cast<unsigned char>(buf[0])
                    : n == 2 ? ((buf[0] & 0x1F) << 6) | (buf[1] & 0x3F)
                             : ((buf[0] & 0x0F) << 12) | ((buf[1] & 0x3F) << 6) | (buf[2] & 0x3F);
    EXPECT_EQ(back, cp) << std::hex << code;
    EXPECT_GE(cp, 0x20u) << "no control character reaches the terminal";
  }
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
}

// Every printable code against glibc's own code page 437 table. 7Fh is the
// one code shown as a glyph (the house) where iconv gives the control
// character DEL; KnownGlyphs pins it.
TEST(Cp437, AgreesWithIconvFrom20hToFFh) {
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(cd, iconv_t(-1)) << "glibc's CP437 converter";  // NOLINT: iconv's own failure value
  for (int code = 0x20; code <= 0xFF; ++code) {
    if (code == 0x7F) continue;
    char in = static_cast<char>(code);
    unsigned char out[4] = {};
    char* in_at = &in;
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1))
        << std::hex << code;
    char32_t want = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    EXPECT_EQ(static_cast<std::uint32_t>(Cp437ToUnicode(static_cast<unsigned char>(code))),
              static_cast<std::uint32_t>(want))
        << std::hex << code;
  }
  iconv_close(cd);
}

// The glyphs that the PC screen shows for the control codes 01h-1Fh and for
// 7Fh, each against its Unicode form.
TEST(Cp437, GlyphsOfTheControlCodes) {
  const char32_t kGlyphs[32] = {
      U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂',  // 01h-0Bh
      U'♀', U'♪', U'♫', U'☼', U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬',  // 0Ch-16h
      U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼', U'⌂',        // 17h-1Fh, 7Fh
  };
  for (int code = 1; code <= 0x20; ++code) {
    int at = code == 0x20 ? 0x7F : code;
    EXPECT_EQ(static_cast<std::uint32_t>(Cp437ToUnicode(static_cast<unsigned char>(at))),
              static_cast<std::uint32_t>(kGlyphs[code - 1]))
        << std::hex << at;
  }
}

TEST(Cp437, KnownGlyphs) {
  const std::pair<int, char32_t> cases[] = {
      {0x01, U'☺'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x1B, U'←'}, {0x41, U'A'},      {0x7F, U'⌂'},
      {0x80, U'Ç'}, {0x9B, U'¢'}, {0xAE, U'«'}, {0xAF, U'»'}, {0xB0, U'░'},      {0xB3, U'│'},
      {0xC4, U'─'}, {0xDA, U'┌'}, {0xBF, U'┐'}, {0xC0, U'└'}, {0xD9, U'┘'},      {0xDB, U'█'},
      {0xE1, U'ß'}, {0xE3, U'π'}, {0xF8, U'°'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (auto [code, cp] : cases)
    EXPECT_EQ(Cp437ToUnicode(static_cast<unsigned char>(code)), cp) << code;
}

}  // namespace
