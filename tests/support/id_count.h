// The count of articles by their Message-ID in the files of a directory:
// none lost, none twice, none cut.
#pragma once

#include <filesystem>
#include <map>
#include <string>

// The articles a test may find, by Message-ID.
using IdTexts = std::map<std::string, std::string>;

// The Message-ID of `article` without its brackets and domain (<id@test>
// gives "id"); "" when it has none.
std::string MessageIdOf(const std::string& article);

// Which files CountIds reads: every regular file below the root, or only
// those directly in it.
enum class CountDepth { kTree, kTop };

// Counts the articles in the regular files of `root` (links left out): each
// must be whole and one of `known`; anything else is told in `problems` (a
// cut or unknown article, and where). Gives the count per ID.
std::map<std::string, int> CountIds(const std::filesystem::path& root, const IdTexts& known,
                                    std::string* problems, CountDepth depth = CountDepth::kTree);

// What is wrong with the articles below `root`: those of `once` must each be
// found exactly once, those of `at_most_once` once or not at all, and no
// other article may be found. Empty when all is well.
std::string CheckIds(const std::filesystem::path& root, const IdTexts& once,
                     const IdTexts& at_most_once = {});
