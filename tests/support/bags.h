// Builds rnews articles and bags for tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An article of exactly `size` bytes (when `size` is large enough for its
// marker line and header): "#! rnews N", a "Newsgroups: " line, a blank line
// and a body of filler text. With size 0 the article is as short as it can be.
std::string Article(std::string_view newsgroups, std::size_t size = 0);

// `article` (a marker line and what follows it) with the count on its marker
// line set to the bytes after that line: for an article whose text was
// changed after it was built.
std::string Recounted(const std::string& article);

// An article whose marker line carries its exact byte count, as a news
// server writes it: "#! rnews N", where N counts the bytes after that line
// (a "Newsgroups: " line, a "Subject: " line, a blank line and `body`).
std::string CountedArticle(std::string_view newsgroups, std::string_view body);
