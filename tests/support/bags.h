// Builds rnews articles and bags for tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An article of exactly `size` bytes (when `size` is large enough for its
// marker line and header): "#! rnews N", a "Newsgroups: " line, a blank line
// and a body of filler text. With size 0 the article is as short as it can be.
std::string Article(std::string_view newsgroups, std::size_t size = 0);
