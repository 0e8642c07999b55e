/*
 * Splits the files of a directory into articles at their marker lines and tallies them by
 * Message-ID against texts known beforehand. CountFile does the work for one file, adding to a
 * tally and a problem text that CountIds shares across files; CheckIds then turns the tally into a
 * verdict on lost and repeated articles.
 */
#include "tests/support/id_count.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the articles of the file `e` into `seen`, as CountIds does.
void CountFile(const fs::directory_entry& e, const fs::path& root, const IdTexts& known,
               std::map<std::string, int>* seen, std::string* problems) {
  if (!e.is_regular_file() || e.is_symlink()) return;
  // A run's settle record is no bag: it names bags, it holds no article.
  if (e.path().filename().string().starts_with(".morvex-settle-")) return;
  std::string content = ReadAll(e.path());
  std::size_t at = 0;
  while (at < content.size()) {
    // The newline in the pattern means a marker counts only at the start of a line. It stays with
    // the article before it: found at byte 99, it ends that article and the next starts at 100.
    std::size_t next = content.find("\n#! rnews ", at);
    next = next == std::string::npos ? content.size() : next + 1;
    std::string article = content.substr(at, next - at);
    std::string id = MessageIdOf(article);
    auto it = known.find(id);
    // The whole text is compared, so a cut article whose Message-ID survived is told as a problem
    // and not counted; CheckIds may then report it as lost as well.
    if (it == known.end() || it->second != article) {
      *problems += e.path().lexically_relative(root).string() +
                   " holds a cut or unknown article at byte " + std::to_string(at) +
                   (id.empty() ? "" : " (" + id + ")") + "\n";
    } else {
      ++(*seen)[id];
    }
    at = next;
  }
}

}  // namespace

std::string MessageIdOf(const std::string& article) {
  std::size_t at = article.find("Message-ID: <");
  if (at == std::string::npos) return "";
  // 13 is the length of "Message-ID: <". Without an @ after it, substr runs to the end of the
  // article.
  return article.substr(at + 13, article.find('@', at) - at - 13);
}

std::map<std::string, int> CountIds(const fs::path& root, const IdTexts& known,
                                    std::string* problems, CountDepth depth) {
  std::map<std::string, int> seen;
  if (depth == CountDepth::kTop) {
    for (const auto& e : fs::directory_iterator(root)) CountFile(e, root, known, &seen, problems);
  } else {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      CountFile(e, root, known, &seen, problems);
    }
  }
  return seen;
}

std::string CheckIds(const fs::path& root, const IdTexts& once, const IdTexts& at_most_once) {
  IdTexts known = at_most_once;
  // insert keeps entries already there, so an ID in both maps is compared with the text from
  // `at_most_once`, yet is still required because `once` is asked below.
  known.insert(once.begin(), once.end());
  std::string problems;
  std::map<std::string, int> seen = CountIds(root, known, &problems);
  int lost = 0, twice = 0;
  std::string first_lost, first_twice;
  for (const auto& [id, text] : known) {
    int n = seen.count(id) ? seen[id] : 0;
    bool must = once.count(id) != 0;
    // lost++ runs only for a missing article, and its old value is 0 just once, so the first
    // missing ID is the one kept.
    if (must && n == 0 && lost++ == 0) first_lost = id;
    if (n > 1 && twice++ == 0) first_twice = id;
  }
  if (lost > 0) problems += std::to_string(lost) + " articles lost (" + first_lost + ", ...)\n";
  if (twice > 0) problems += std::to_string(twice) + " articles twice (" + first_twice + ", ...)\n";
  return problems;
}
