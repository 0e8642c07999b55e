#include "settle/record_lines.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>

namespace {

std::uint32_t Crc(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The checksum covers the line up to, but not including, the blank before it. Padding to eight
// digits gives blank and digits a fixed length of nine, which ReadLine relies on.
std::string Seal(const std::string& line) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", Crc(line));
  return line + crc;
}

void AddNumber(std::string* line, long long value) {
  *line += ' ';
  *line += std::to_string(value);
}

// Kept apart from AddNumber so that a 64-bit value with its top bit set, as a digest may have,
// isn't written as negative.
void AddUnsigned(std::string* line, unsigned long long value) {
  *line += ' ';
  *line += std::to_string(value);
}

// Writes seven fields even when a flag is 0, in the order Fields::File reads them.
void AddFile(std::string* line, const FileIdentity& file) {
  AddUnsigned(line, file.id.dev);
  AddUnsigned(line, file.id.ino);
  AddNumber(line, file.has_birth ? 1 : 0);
  AddNumber(line, file.birth_sec);
  AddUnsigned(line, file.birth_nsec);
  AddNumber(line, file.has_generation ? 1 : 0);
  AddUnsigned(line, file.generation);
}

void AddName(std::string* line, std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  *line += ' ';
  // An empty name still needs a field, and - can't be mistaken for hexadecimal. The name arm
  // becomes 61726d.
  if (name.empty()) *line += '-';
  for (unsigned char c : name) {
    *line += kHex[c >> 4];
    *line += kHex[c & 15];
  }
}

// The fields of a line, one at a time.
class Fields {
 public:
  explicit Fields(std::string_view text) : rest_(text) {}
  std::string_view Next() {
    std::size_t start = rest_.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    rest_.remove_prefix(start);
    std::size_t end = rest_.find(' ');
    std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    return field;
  }
  template <typename T>
  bool Number(T* value) {
    // The whole field must be a number in the range of T: 12x fails but leaves 12 in `value`, so
    // callers use what they read only on success.
    std::string_view field = Next();
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
    return !field.empty() && error == std::errc() && end == field.data() + field.size();
  }
  bool Flag(bool* value) {
    int n = 0;
    if (!Number(&n) || (n != 0 && n != 1)) return false;
    *value = n == 1;
    return true;
  }
  bool File(FileIdentity* file) {
    return Number(&file->id.dev) && Number(&file->id.ino) && Flag(&file->has_birth) &&
           Number(&file->birth_sec) && Number(&file->birth_nsec) && Flag(&file->has_generation) &&
           Number(&file->generation);
  }
  bool Name(std::string* name) {
    std::string_view field = Next();
    name->clear();
    if (field == "-") return true;
    if (field.empty() || field.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < field.size(); i += 2) {
      unsigned value = 0;
      // A pair such as 6x parses as 6 without an error, so the end is compared too.
      auto [end, error] = std::from_chars(field.data() + i, field.data() + i + 2, value, 16);
      if (error != std::errc() || end != field.data() + i + 2) return false;
      *name += static_cast<char>(value);
    }
    return true;
  }
  // Takes a field when there is one, so it belongs after the last read; More only looks.
  bool AtEnd() { return Next().empty(); }
  bool More() const { return rest_.find_first_not_of(' ') != std::string_view::npos; }

 private:
  std::string_view rest_;
};

// A line after D, or before any B, gets a new section with no time read for it. The reference
// holds only until another section is added, as the vector may move its elements.
RecordSection& Open(Record* record) {
  if (record->sections.empty() || record->sections.back().done) record->sections.emplace_back();
  return record->sections.back();
}

void ReadLine(std::string_view line, Record* record) {
  // The check is the last field, after the last blank.
  std::size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos || line.size() - blank != 9) return;
  std::uint32_t crc = 0;
  auto [end, error] = std::from_chars(line.data() + blank + 1, line.data() + line.size(), crc, 16);
  if (error != std::errc() || end != line.data() + line.size()) return;
  std::string_view body = line.substr(0, blank);
  if (crc != Crc(body)) return;
  Fields fields(body.substr(1));
  switch (body[0]) {
    case 'B': {
      FileTime begun;
      if (fields.Number(&begun.sec) && fields.Number(&begun.nsec) && fields.AtEnd()) {
        // B begins a new section even when the one before has no D; that one then keeps `done`
        // false.
        record->sections.emplace_back().begun = begun;
      }
      break;
    }
    case 'W': {
      FileIdentity file;
      if (fields.File(&file) && fields.AtEnd()) Open(record).written.push_back(file.id);
      break;
    }
    case 'O': {
      RecordedOutput out;
      if (fields.File(&out.file) && fields.Number(&out.length) && fields.Name(&out.name) &&
          fields.AtEnd()) {
        Open(record).outputs.push_back(out);
      }
      break;
    }
    case 'I': {
      RecordedInput in;
      if (!fields.File(&in.file) || !fields.Number(&in.split) || !fields.Flag(&in.erase) ||
          !fields.Name(&in.name)) {
        break;
      }
      // A line without the digest (of an older version) is read as it was
      // written; the repair then erases nothing by it, and resumes nothing.
      if (fields.More()) {
        // A start without its value isn't enough: the whole line is left out, not just its digest.
        if (!fields.Number(&in.digest.start) || !fields.Number(&in.digest.value) ||
            !fields.AtEnd()) {
          break;
        }
        in.digest.known = true;
      }
      Open(record).inputs.push_back(in);
      break;
    }
    case 'D':
      if (fields.AtEnd()) Open(record).done = true;
      break;
    case 'C': {
      RecordedClaim claim;
      FileIdentity file;
      if (fields.File(&file) && fields.Number(&claim.start) && fields.Number(&claim.end) &&
          fields.AtEnd()) {
        claim.id = file.id;
        // Claims belong to the record, not to a section, so they neither need an open one nor
        // begin one.
        record->claims.push_back(claim);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::string BeginLine(const FileTime& now) {
  std::string line = "B";
  AddNumber(&line, now.sec);
  AddUnsigned(&line, now.nsec);
  return Seal(line);
}

std::string WrittenLine(const FileIdentity& file) {
  std::string line = "W";
  AddFile(&line, file);
  return Seal(line);
}

std::string OutputLine(const FileIdentity& file, FileOffset length, std::string_view name) {
  std::string line = "O";
  AddFile(&line, file);
  AddNumber(&line, length);
  AddName(&line, name);
  return Seal(line);
}

std::string InputLine(const FileIdentity& file, FileOffset split, bool erase, std::string_view name,
                      const InputDigest& digest) {
  std::string line = "I";
  AddFile(&line, file);
  AddNumber(&line, split);
  AddNumber(&line, erase ? 1 : 0);
  AddName(&line, name);
  // Left off when unknown; ReadLine sees through More that nothing follows the name.
  if (digest.known) {
    AddNumber(&line, digest.start);
    AddUnsigned(&line, digest.value);
  }
  return Seal(line);
}

std::string DoneLine() { return Seal("D"); }

std::string ClaimLine(const FileId& id, FileOffset start, FileOffset end) {
  std::string line = "C";
  // Only the id is given here; the other identity fields go out as FileIdentity starts them, and
  // ReadLine keeps just the id.
  FileIdentity file;
  file.id = id;
  AddFile(&line, file);
  AddNumber(&line, start);
  AddNumber(&line, end);
  return Seal(line);
}

Record ParseRecord(std::string_view text) {
  Record record;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) ReadLine(line, &record);
    // Text after the last newline has been tried like any other line; its checksum decides whether
    // it counts.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return record;
}
