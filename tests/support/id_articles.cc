#include "tests/support/id_articles.h"

#include <fstream>
#include <sstream>

#include "tests/support/bags.h"

namespace fs = std::filesystem;

namespace {

const char* const kGroups[] = {"alt.rec.music", "sci.space", "comp.lang.c", "misc.test"};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string IdArticle(const std::string& id, const std::string& group, std::size_t size) {
  std::string text = Article(group, size);
  text.replace(text.find("Subject: test"), 13, "Message-ID: <" + id + "@test>");
  return text;
}

std::string IdBag(const std::string& prefix, int articles, IdTexts* all) {
  std::string bag;
  for (int i = 0; i < articles; ++i) {
    std::string id = prefix + std::to_string(i);
    std::size_t size = i % 50 == 7 ? 40000 : 300 + static_cast<std::size_t>(i % 7) * 97;
    std::string text = IdArticle(id, kGroups[i % 4], size);
    (*all)[id] = text;
    bag += text;
  }
  return bag;
}

std::map<std::string, int> CountIds(const fs::path& root, const IdTexts& known,
                                    std::string* problems) {
  std::map<std::string, int> seen;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string content = ReadAll(e.path());
    std::size_t at = 0;
    while (at < content.size()) {
      std::size_t next = content.find("\n#! rnews ", at);
      next = next == std::string::npos ? content.size() : next + 1;
      std::string article = content.substr(at, next - at);
      std::size_t id_at = article.find("Message-ID: <");
      std::string id = id_at == std::string::npos
                           ? ""
                           : article.substr(id_at + 13, article.find('@', id_at) - id_at - 13);
      auto it = known.find(id);
      if (it == known.end() || it->second != article) {
        *problems += e.path().filename().string() + " holds a cut or unknown article at byte " +
                     std::to_string(at) + (id.empty() ? "" : " (" + id + ")") + "\n";
      } else {
        ++seen[id];
      }
      at = next;
    }
  }
  return seen;
}

std::string CheckIds(const fs::path& root, const IdTexts& once, const IdTexts& at_most_once) {
  IdTexts known = at_most_once;
  known.insert(once.begin(), once.end());
  std::string problems;
  std::map<std::string, int> seen = CountIds(root, known, &problems);
  int lost = 0, twice = 0;
  std::string first_lost, first_twice;
  for (const auto& [id, text] : known) {
    int n = seen.count(id) ? seen[id] : 0;
    bool must = once.count(id) != 0;
    if (must && n == 0 && lost++ == 0) first_lost = id;
    if (n > 1 && twice++ == 0) first_twice = id;
  }
  if (lost > 0) problems += std::to_string(lost) + " articles lost (" + first_lost + ", ...)\n";
  if (twice > 0) problems += std::to_string(twice) + " articles twice (" + first_twice + ", ...)\n";
  return problems;
}
