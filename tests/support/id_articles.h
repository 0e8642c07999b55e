// Articles that each carry a Message-ID of their own, and bags of them; the
// count of them by that ID is tests/support/id_count.h.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/id_count.h"

// An article of newsgroup `group` and about `size` bytes whose Message-ID is
// <id@test>.
std::string IdArticle(const std::string& id, const std::string& group, std::size_t size);

// A bag of `articles` articles with IDs `prefix`0, `prefix`1, ...: one in 50
// is 40 000 bytes long (beyond the buffer), the others 300 to 900, in four
// newsgroups. Each is noted in `all`.
std::string IdBag(const std::string& prefix, int articles, IdTexts* all);
