#include "tests/counted_bags.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/id_count.h"

namespace fs = std::filesystem;

// An article as a news server writes it, with the right count on its marker
// line and a Message-ID of its own; `size` bytes in all.
std::string CountedIdArticle(const std::string& group, const std::string& id, std::size_t size) {
  std::string rest = "Newsgroups: " + group + "\nMessage-ID: <" + id + "@test>\n\n";
  // The line's length depends on the digits of the count it carries.
  for (std::size_t digits = 1; digits < 10; ++digits) {
    std::size_t line = 10 + digits;
    std::string count = std::to_string(size - line);
    if (count.size() != digits) continue;
    while (rest.size() < size - line) rest += "Lorem ipsum dolor sit amet, news.\n";
    rest.resize(size - line);
    rest.back() = '\n';
    std::string article = "#! rnews ";
    return article.append(count).append("\n").append(rest);
  }
  return "";
}

// Reads a bag by its byte counts, as rnews does: each article must begin
// with a count line and hold that many bytes, and the last must end where
// the bag ends. Counts the Message-IDs of the articles read whole into
// `seen`; gives "" or what is wrong.
std::string ReadByCounts(const std::string& bag, std::map<std::string, int>* seen) {
  std::size_t at = 0;
  while (at < bag.size()) {
    std::size_t eol = bag.find('\n', at);
    if (bag.compare(at, 9, "#! rnews ") != 0 || eol == std::string::npos) {
      return "no count line at byte " + std::to_string(at);
    }
    std::size_t count = std::stoul(bag.substr(at + 9, eol - at - 9));
    std::size_t end = eol + 1 + count;
    if (end > bag.size()) return "a cut article at byte " + std::to_string(at);
    std::string article = bag.substr(at, end - at);
    std::string id = MessageIdOf(article);
    if (id.empty()) return "an article without a Message-ID at byte " + std::to_string(at);
    ++(*seen)[id];
    at = end;
  }
  return "";
}

// Reads every output bag of `dir` by its counts; each must read whole, and
// each article of `ids` must be in them exactly once.
void ExpectEachOnceAndWhole(const TempDir& dir, const std::vector<std::string>& ids,
                            const std::string& context) {
  std::map<std::string, int> seen;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension() != ".Bag") continue;
    std::string problem = ReadByCounts(dir.Read(e.path().filename().string()), &seen);
    EXPECT_EQ(problem, "") << context << ": " << e.path().filename();
  }
  for (const std::string& id : ids) EXPECT_EQ(seen[id], 1) << context << ": " << id;
  EXPECT_EQ(seen.size(), ids.size()) << context;
}

// A bag of articles a<first>.. to sci.space and alt.rec.music, of sizes
// that vary; `ids` collects their Message-IDs.
std::string SmallArticles(const std::string& prefix, int n, std::vector<std::string>* ids) {
  std::string bag;
  for (int i = 0; i < n; ++i) {
    std::string id = prefix + std::to_string(i);
    bag += CountedIdArticle(i % 3 ? "sci.space" : "alt.rec.music", id, 300 + 37 * i);
    ids->push_back(id);
  }
  return bag;
}
