// Sets of input bags whose articles are known one by one, and the check that
// a run lost none of them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct Piece {
  std::string input;  // the input bag it comes from, e.g. "in/news1.bag"
  std::string bag;    // the output bag it goes to
  std::string text;
};

struct Corpus {
  std::vector<Piece> pieces;
  std::map<std::string, std::string> old;  // output bags that exist before the run

  std::string Input(const std::string& name) const;
  std::set<std::string> Inputs() const;
  std::set<std::string> Bags() const;
  void Lay(const TempDir& dir) const;
};

// Two input bags with short and long articles (a 100000-byte one takes three
// chunks and a final write) and an output bag that holds something already.
// For the pattern "in/news?.bag" with names of 3.
Corpus SmallCorpus();

// `bags` input bags of `articles` distinct articles each, to four output bags
// (arm, ss, clc, mt with names of 3), about one in ten longer than the buffer.
Corpus MixedCorpus(int bags, int articles, unsigned seed);

// Checks the promise after a run: each input bag still there is unchanged,
// every article of an erased one is in its output bag, and the output bags
// hold what they held before followed by whole articles only (with
// `partial_tail_ok`, as after SIGKILL, the last one may be cut short).
// Gives how many whole articles the output bags hold.
std::size_t ExpectNothingLost(const TempDir& dir, const Corpus& c, const std::string& context,
                              bool partial_tail_ok = false);

// How many calls pass `point` (as RunOptions::pause_point: "article",
// "flock" or a libfiu point such as posix/io/rw/write) in a clean run of
// `args` on the corpus; the run must split every article.
int CountCalls(const Corpus& c, const std::vector<std::string>& args, const std::string& point);

// Reruns on the same bags: it must finish, erase them all, and every article
// must be in its output bag.
void ExpectRerunFinishes(const TempDir& dir, const Corpus& c, const std::string& context,
                         bool partial_tail_ok = false);

// Reruns on the same bags after a kill: it must finish and erase them all,
// and every article must be in its output bag exactly once and whole.
void ExpectRerunCopiesEachOnce(const TempDir& dir, const Corpus& c, const std::string& context);
