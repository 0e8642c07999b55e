/*
 * Runs PackedFormOf over a table of opening bytes and checks both the format and the header
 * length, then checks that a batch line with a whole magic number fits in kPackedFormBytes. The
 * table sets accepted starts beside near misses, such as a changed byte, a cut magic number or a
 * carriage return, which must not pass for a known stream.
 */
#include "unpack/packed_form.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct FormCase {
  // A literal given without a length ends at its first zero byte, so the rows that need xz's
  // closing zero pass a count: 18 after a batch line, 8 for the bare stream.
  std::string start;
  PackedFormat format;
  // 12 wherever a batch line matched, even with kUnknown; 0 for a bare stream or plain articles.
  std::size_t header;
};

TEST(PackedForm, ByTheFirstBytes) {
  using F = PackedFormat;
  const FormCase cases[] = {
      {"", F::kNone, 0},
      {"#! rnews 12\nNewsgroups: a.b\n", F::kNone, 0},
      {"\x1f\x9d\x90", F::kCompress, 0},
      {"\x1f\x9d", F::kCompress, 0},
      {"\x1f\x8b\x08", F::kGzip, 0},
      {"\x1f", F::kNone, 0},
      {"\x1f\x9e\x90", F::kNone, 0},
      {"\x1e\x8b\x08", F::kNone, 0},
      {"\x9d\x1f", F::kNone, 0},
      // The batch lines: the stream after them is taken by its own magic.
      {"#! cunbatch\n\x1f\x9d\x90", F::kCompress, 12},
      {"#! cunbatch\n\x1f\x8b\x08", F::kGzip, 12},
      {"#! gunbatch\n\x1f\x8b\x08", F::kGzip, 12},
      {"#! gunbatch\n\x1f\x9d\x90", F::kCompress, 12},
      // A line that promises a stream and is followed by none.
      {"#! cunbatch\n", F::kUnknown, 12},
      {"#! gunbatch\n\x1f", F::kUnknown, 12},
      {"#! cunbatch\n#! rnews 3\nab\n", F::kUnknown, 12},
      {"#! gunbatch\nBZh91AY&SY", F::kBzip2, 12},
      {"#! bunbatch\nBZh91AY&SY", F::kBzip2, 12},
      {"#! bunbatch\n\x1f\x8b\x08", F::kGzip, 12},
      {"#! cunbatch\n\xfd"
       "7zXZ",
       F::kUnknown, 12},
      {std::string("#! bunbatch\n\xfd"
                   "7zXZ\0",
                   18),
       F::kXz, 12},
      {std::string("\xfd"
                   "7zXZ\0\0\x04",
                   8),
       F::kXz, 0},
      {"BZh91AY&SY", F::kBzip2, 0},
      {"BZh", F::kNone, 0},
      {"BZh0", F::kNone, 0},
      {"BZhx", F::kNone, 0},
      {"#! bunbatch\nBZh", F::kUnknown, 12},
      {"#! bunbatch\n#! rnews 3\nab\n", F::kUnknown, 12},
      {"#! bunbatch\r\nBZh9", F::kNone, 0},
      {"#! BUNBATCH\nBZh9", F::kNone, 0},
      {"#! gunbatch\n#! gunbatch\n\x1f\x8b", F::kUnknown, 12},
      // Not exactly one of the two lines: articles as they stand.
      {"#! c7unbatch\n\x1f\x9d", F::kNone, 0},
      {"#! cunbatch\r\n\x1f\x9d", F::kNone, 0},
      {"#! cunbatch \n\x1f\x9d", F::kNone, 0},
      {"#! cunbatch", F::kNone, 0},
      {"#!cunbatch\n\x1f\x9d", F::kNone, 0},
      {" #! cunbatch\n\x1f\x9d", F::kNone, 0},
      {"#! CUNBATCH\n\x1f\x9d", F::kNone, 0},
      {"#! zunbatch\n\x1f\x9d", F::kNone, 0},
      {"#! cunbatc\n\x1f\x9d", F::kNone, 0},
  };
  for (const FormCase& c : cases) {
    PackedForm form = PackedFormOf(c.start);
    // Printing the start shows which row failed, with its unprintable bytes escaped.
    EXPECT_EQ(form.format, c.format) << testing::PrintToString(c.start);
    EXPECT_EQ(form.header, c.header) << testing::PrintToString(c.start);
  }
}

TEST(PackedForm, LooksAtNoMoreThanItSays) {
  // The line and the bytes of a magic number (two, or xz's six).
  EXPECT_EQ(PackedFormOf(std::string("#! gunbatch\n\x1f\x8b", 14)).format, PackedFormat::kGzip);
  // The longest start needed: 12 bytes of line and 6 of magic make 18. With kPackedFormBytes at 17
  // the closing zero would be cut off and the result would be kUnknown.
  EXPECT_EQ(PackedFormOf(std::string("#! bunbatch\n\xfd"
                                     "7zXZ\0",
                                     kPackedFormBytes))
                .format,
            PackedFormat::kXz);
}

}  // namespace
