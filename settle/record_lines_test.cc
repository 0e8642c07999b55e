#include "settle/record_lines.h"

#include <zlib.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

FileIdentity File(std::uint64_t ino) {
  FileIdentity file;
  file.id = {7, ino};
  file.has_birth = true;
  file.birth_sec = 1700000000;
  file.birth_nsec = 5;
  return file;
}

// `body` with its check, as the writer ends a line.
std::string Sealed(const std::string& body) {
  char crc[16];
  std::snprintf(
      crc, sizeof crc, " %08lx\n",
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return body + crc;
}

// A record read back gives what was written, section by section; a name
// may hold any byte.
TEST(RecordLines, ReadBackAsWritten) {
  const std::string odd = std::string("in/a b\n\x01\xff", 9);
  std::string text = BeginLine({1700000000, 7}) + OutputLine(File(1), 300, "ss") +
                     OutputLine(File(2), 0, "arm") + WrittenLine(File(2)) +
                     ClaimLine({7, 1}, 300, 900) + InputLine(File(3), 4000, true, odd) +
                     InputLine(File(4), 90, false, "in/b", {true, 30, 0xfedcba9876543210}) +
                     DoneLine() + BeginLine({1700000000, 7}) + OutputLine(File(1), 900, "ss");
  Record record = ParseRecord(text);
  ASSERT_EQ(record.sections.size(), 2u);
  const RecordSection& done = record.sections[0];
  EXPECT_TRUE(done.done);
  ASSERT_EQ(done.outputs.size(), 2u);
  EXPECT_TRUE(SameFile(done.outputs[0].file, File(1)));
  EXPECT_EQ(done.outputs[0].length, 300);
  EXPECT_EQ(done.outputs[1].name, "arm");
  EXPECT_EQ(done.begun, (FileTime{1700000000, 7}));
  ASSERT_EQ(done.written.size(), 1u);
  EXPECT_EQ(done.written[0].ino, 2u);
  ASSERT_EQ(done.inputs.size(), 2u);
  EXPECT_EQ(done.inputs[0].name, odd);
  EXPECT_EQ(done.inputs[0].split, 4000);
  EXPECT_TRUE(done.inputs[0].erase);
  EXPECT_FALSE(done.inputs[0].digest.known);  // as an older version wrote it
  EXPECT_FALSE(done.inputs[1].erase);
  EXPECT_TRUE(done.inputs[1].digest.known);
  EXPECT_EQ(done.inputs[1].digest.start, 30);
  EXPECT_EQ(done.inputs[1].digest.value, 0xfedcba9876543210u);
  EXPECT_FALSE(record.sections[1].done);
  EXPECT_EQ(record.sections[1].outputs[0].length, 900);
  ASSERT_EQ(record.claims.size(), 1u);
  EXPECT_EQ(record.claims[0].end, 900);
}

// What a power loss can leave past the last flush (zeros, a line cut short,
// bytes of another line) is not taken for a line, nor a line whose check
// holds but whose fields the writer never writes; a whole line after it is.
TEST(RecordLines, LinesThatFailTheirCheckAreLeftOut) {
  const std::string out = OutputLine(File(1), 300, "ss");
  const std::string fields = "O 7 1 1 1700000000 5 0 0 300 ";
  ASSERT_EQ(Sealed(fields + "7373"), out);
  std::string flipped = out;
  flipped[4] = flipped[4] == '1' ? '2' : '1';
  // An input line as the writer writes it, without its check.
  std::string input = InputLine(File(3), 4000, true, "in/b");
  input.resize(input.size() - 10);
  ASSERT_EQ(Sealed(input), InputLine(File(3), 4000, true, "in/b"));
  const struct {
    const char* what;
    std::string junk;
  } cases[] = {
      {"zeros", std::string(4096, '\0')},
      {"a line cut short", out.substr(0, out.size() / 2)},
      {"a changed field", flipped},
      {"garbage", "O 1 2 3 zz\n\xfe\xfd\n"},
      {"a name with a byte not in hexadecimal", Sealed(fields + "0g")},
      {"a begin line without its nanoseconds", Sealed("B 1700000000")},
      {"a written line without its file", Sealed("W")},
      {"an input line with half a digest", Sealed(input + " 30")},
  };
  for (const auto& c : cases) {
    Record record =
        ParseRecord(BeginLine({1700000000, 7}) + c.junk + "\n" + ClaimLine({7, 1}, 0, 10));
    ASSERT_EQ(record.sections.size(), 1u) << c.what;
    EXPECT_TRUE(record.sections[0].outputs.empty()) << c.what;
    EXPECT_TRUE(record.sections[0].written.empty()) << c.what;
    EXPECT_TRUE(record.sections[0].inputs.empty()) << c.what;
    EXPECT_EQ(record.claims.size(), 1u) << c.what;
  }
}

}  // namespace
