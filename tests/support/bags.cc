/*
 * Builds article text behind a "#! rnews N" line, either padded to a wanted size or around a given
 * body. N differs between the two: Article puts the size of the whole article there,
 * CountedArticle only the bytes after the marker line.
 */
#include "tests/support/bags.h"

#include <stdexcept>

std::string Article(std::string_view newsgroups, std::size_t size) {
  std::string article = "#! rnews " + std::to_string(size) + "\nNewsgroups: ";
  article += newsgroups;
  article += "\nSubject: test\n\n";
  if (size == 0) return article + "body\n";
  if (size < article.size() + 1) throw std::invalid_argument("article too small");
  static constexpr std::string_view kLine = "The quick brown fox jumps over the lazy dog.\n";
  while (article.size() < size) article += kLine;
  // The loop overshoots by up to a filler line, so the text is cut to size and its last byte made
  // a newline.
  article.resize(size);
  article.back() = '\n';
  return article;
}

std::string CountedArticle(std::string_view newsgroups, std::string_view body) {
  std::string rest = "Newsgroups: " + std::string(newsgroups) + "\nSubject: test\n\n";
  rest += body;
  return "#! rnews " + std::to_string(rest.size()) + "\n" + rest;
}
