#include "tests/support/bags.h"

#include <stdexcept>

namespace {

// The marker line of an article of `size` bytes in all: its count is that of
// the bytes after the line, as a news server writes it, so that a bag's last
// article is never taken for one still being written.
std::string MarkerLine(std::size_t size) {
  std::size_t count = size;
  for (int round = 0; round < 3; ++round) {
    std::size_t line = 10 + std::to_string(count).size();
    count = size > line ? size - line : 0;
  }
  return "#! rnews " + std::to_string(count) + "\n";
}

}  // namespace

std::string Article(std::string_view newsgroups, std::size_t size) {
  std::string article =
      (size == 0 ? std::string("#! rnews 0\n") : MarkerLine(size)) + "Newsgroups: ";
  article += newsgroups;
  article += "\nSubject: test\n\n";
  if (size == 0) return article + "body\n";
  if (size < article.size() + 1) throw std::invalid_argument("article too small");
  static constexpr std::string_view kLine = "The quick brown fox jumps over the lazy dog.\n";
  while (article.size() < size) article += kLine;
  article.resize(size);
  article.back() = '\n';
  return article;
}

std::string Recounted(const std::string& article) {
  const std::size_t line = article.find('\n') + 1;
  return "#! rnews " + std::to_string(article.size() - line) + "\n" + article.substr(line);
}

std::string CountedArticle(std::string_view newsgroups, std::string_view body) {
  std::string rest = "Newsgroups: " + std::string(newsgroups) + "\nSubject: test\n\n";
  rest += body;
  return "#! rnews " + std::to_string(rest.size()) + "\n" + rest;
}
