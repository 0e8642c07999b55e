// Bags of articles as a news server writes them (each with the right byte
// count on its marker line and a Message-ID of its own), and the check that
// output bags read whole by their counts and hold each article once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// An article to `group` with Message-ID <`id`@test>, `size` bytes in all
// (at least about 80).
std::string CountedIdArticle(const std::string& group, const std::string& id, std::size_t size);

// `n` articles <prefix>0, <prefix>1, ... to sci.space and alt.rec.music, of
// sizes that vary; `ids` collects their Message-IDs.
std::string SmallArticles(const std::string& prefix, int n, std::vector<std::string>* ids);

// Reads a bag by its byte counts, as rnews does: each article must begin
// with a count line and hold that many bytes, and the last must end where
// the bag ends. Counts the Message-IDs of the articles read whole into
// `seen`; gives "" or what is wrong.
std::string ReadByCounts(const std::string& bag, std::map<std::string, int>* seen);

// Reads every output bag (*.Bag) of `dir` by its counts; each must read
// whole, and the articles in them must be those of `ids`, each once.
void ExpectEachOnceAndWhole(const TempDir& dir, const std::vector<std::string>& ids,
                            const std::string& context);
