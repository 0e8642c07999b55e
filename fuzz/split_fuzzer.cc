// Fuzzes the bag splitter: arbitrary bag bytes and name lengths go through the
// real ProcessBag on real files, and the output bags are checked against a
// plain model of the splitting rules: every article whole, in order, in the
// bag its first newsgroup names, ended by its byte count where the bag
// confirms that count and by the next marker otherwise, and a fatal error
// exactly where the rules put one. A fatal error takes back what the split
// of the bag had copied: the output bags it made are left empty.
#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/fatal_error.h"
#include "driver/program_exit.h"
#include "filehandle/writer_rules.h"
#include "settle/settle.h"
#include "settle/settle_system.h"
#include "splitter/process_bag.h"
#include "splitter/split_room.h"
#include "splitter/split_state.h"
#include "unpack/packed_form.h"

namespace {

jmp_buf Escape;
int ExitCode = -1;

void CatchExit(int code) {
  ExitCode = code;
  longjmp(Escape, 1);
}

struct Outcome {
  std::map<std::string, std::string> bags;
  bool fatal = false;
};

// The output name for a stripped header value, or "" when the run must end.
std::string ModelName(std::string_view value, int max_len) {
  std::size_t commas = value.find_first_not_of(',');
  value.remove_prefix(commas == std::string_view::npos ? value.size() : commas);
  std::size_t end = 0;
  while (end < value.size() && static_cast<unsigned char>(value[end]) > 32 && value[end] != ',')
    ++end;
  std::string group(value.substr(0, end));
  std::string name;
  // The initials: the first character of each dot-separated component, where
  // an empty component (other than the last) contributes its dot and the
  // component after it nothing.
  std::size_t at = 0;
  while (at < group.size() && static_cast<int>(name.size()) < max_len) {
    name += group[at];
    std::size_t dot = group.find('.', at + 1);
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  if (name.find_first_of("/\\:") != std::string::npos) return "";
  return name;
}

// The length of the article at the front of `article` by the count on its
// marker line ("#! rnews", a blank, 1 to 18 digits, a line feed), or npos.
std::size_t ModelCountedLength(std::string_view article) {
  constexpr std::string_view kLead = "#! rnews ";
  if (article.substr(0, kLead.size()) != kLead) return std::string_view::npos;
  std::size_t digits_end = article.find_first_not_of("0123456789", kLead.size());
  std::size_t digits = digits_end == std::string_view::npos ? 0 : digits_end - kLead.size();
  if (digits < 1 || digits > 18 || article[digits_end] != '\n') return std::string_view::npos;
  unsigned long long count = std::stoull(std::string(article.substr(kLead.size(), digits)));
  std::size_t rest = article.size() - (digits_end + 1);
  return count > rest ? std::string_view::npos : digits_end + 1 + count;
}

// A fatal error in the middle of the bag: what its split copied is taken
// back, and the output bags it made stay, empty.
Outcome Fatal(Outcome out) {
  out.fatal = true;
  for (auto& [name, content] : out.bags) content.clear();
  return out;
}

Outcome Model(std::string_view bag, int max_len) {
  Outcome out;
  std::size_t start = 0;
  while (start < bag.size()) {
    std::string_view buffer = bag.substr(start, 32768);
    std::size_t header = buffer.find("Newsgroups: ");
    if (header == std::string_view::npos) return Fatal(out);
    std::string_view value = buffer.substr(header + 11, 255);
    while (!value.empty() && (static_cast<unsigned char>(value[0]) <= 0x20 || value[0] == ':')) {
      value.remove_prefix(1);
    }
    std::string name = value.empty() ? "" : ModelName(value, max_len);
    if (name.empty()) return Fatal(out);
    std::size_t next = bag.find("#! rnews", start + 1);
    std::size_t end = next == std::string_view::npos ? bag.size() : next;
    // A count ends the article when the next marker or the end of the bag
    // stands where it points; markers in front of that are the article's text.
    std::size_t counted = ModelCountedLength(bag.substr(start));
    if (counted != std::string_view::npos) {
      std::size_t at = start + counted;
      if (at == bag.size() || bag.substr(at, 8) == "#! rnews") end = at;
    }
    out.bags[name + ".Bag"] += bag.substr(start, end - start);
    start = end;
  }
  return out;
}

std::string WorkDir;

void ClearWorkDir() {
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") unlink(e->d_name);
  }
  closedir(d);
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Works in a scratch directory of its own, on a memory file system where
// there is one; give the fuzzer absolute paths for its corpus.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/dev/shm/morvex-fuzz-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (dir == nullptr) {
    std::strcpy(tmpl, "/tmp/morvex-fuzz-XXXXXX");
    dir = mkdtemp(tmpl);
  }
  if (dir == nullptr || chdir(dir) != 0) std::abort();
  WorkDir = dir;
  std::atexit([] {
    ClearWorkDir();
    rmdir(WorkDir.c_str());
  });
  SetProcessEndForTesting(CatchExit);
  SetSplitRoom(&ProgramSplitRoom());
  SetSettleFailure(FatalError);
  // Each bag is written a moment before its split, and the model knows the
  // plain rule only: a last count that runs past the bag's end is judged as
  // on a bag that no one has changed for long, never waited for.
  StaleCountSeconds = -1e9;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int max_len = 1 + data[0] % 8;
  std::string_view bag(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The model is of splitting: a packed bag is split as its unpacked content,
  // which the whole-program tests cover.
  if (PackedFormOf(bag.substr(0, kPackedFormBytes)).format != PackedFormat::kNone) return 0;
  ClearWorkDir();
  {
    std::ofstream f("in.bag", std::ios::binary);
    f.write(bag.data(), static_cast<std::streamsize>(bag.size()));
  }
  Outcome expected = Model(bag, max_len);

  // The lowest free descriptor: whatever a fatal error leaves open from here
  // on is closed afterwards.
  int first_fd = dup(0);
  close(first_fd);
  MaxNameLen = static_cast<std::int16_t>(max_len);
  InFileName.Assign("in.bag");
  ExitCode = -1;
  // Each input's exit settles, as a run's does.
  SetProcessEndForTesting(CatchExit);
  RestartSettleForTesting();
  if (setjmp(Escape) == 0) ProcessBag();
  // The output bags kept open for their flush are flushed and closed; the
  // input bag, held open for its erase, and whatever a fatal error left open
  // are closed.
  int code = ExitCode;
  if (setjmp(Escape) == 0) ProgramExit(kExitDone);
  ExitCode = code;
  for (int fd = first_fd; fd < first_fd + 8; ++fd) close(fd);
  InHandle = -1;

  bool fatal = ExitCode != -1;
  if (fatal != expected.fatal || (fatal && ExitCode != kExitFatal)) {
    std::fprintf(stderr, "exit %d, expected %s\n", ExitCode, expected.fatal ? "fatal" : "success");
    std::abort();
  }
  std::map<std::string, std::string> actual;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != "in.bag") actual[name] = ReadFile(name);
  }
  closedir(d);
  if (actual != expected.bags) {
    std::fprintf(stderr, "output bags differ: %zu actual, %zu expected\n", actual.size(),
                 expected.bags.size());
    for (const auto& [name, content] : expected.bags) {
      std::fprintf(stderr, "  expected %s: %zu bytes, got %zu\n", name.c_str(), content.size(),
                   actual.count(name) ? actual[name].size() : 0);
    }
    std::abort();
  }
  if (ReadFile("in.bag") != bag) std::abort();  // the input is only read
  return 0;
}
