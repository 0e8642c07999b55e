// Articles that each carry a Message-ID of their own, and the count of them
// in a directory tree by that ID: none lost, none twice, none cut.
#pragma once

#include <filesystem>
#include <map>
#include <string>

// The articles a test may find, by Message-ID.
using IdTexts = std::map<std::string, std::string>;

// An article of newsgroup `group` and about `size` bytes whose Message-ID is
// <id@test>.
std::string IdArticle(const std::string& id, const std::string& group, std::size_t size);

// A bag of `articles` articles with IDs `prefix`0, `prefix`1, ...: one in 50
// is 40 000 bytes long (beyond the buffer), the others 300 to 900, in four
// newsgroups. Each is noted in `all`.
std::string IdBag(const std::string& prefix, int articles, IdTexts* all);

// Counts the articles in every regular file below `root`: each must be whole
// and one of `known`; anything else is told in `problems` (a cut or unknown
// article, and where). Gives the count per ID.
std::map<std::string, int> CountIds(const std::filesystem::path& root, const IdTexts& known,
                                    std::string* problems);

// What is wrong with the articles below `root`: those of `once` must each be
// found exactly once, those of `at_most_once` once or not at all, and no
// other article may be found. Empty when all is well.
std::string CheckIds(const std::filesystem::path& root, const IdTexts& once,
                     const IdTexts& at_most_once = {});
