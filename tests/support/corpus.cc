/*
 * Builds input bags out of known pieces and checks, after a run, where each piece ended up. One
 * list of pieces drives both sides: Lay joins the texts into input files, and ExpectNothingLost
 * walks the output bags matching those same texts. The rerun checks start the program again in the
 * same directory and then repeat that walk. Matching is by whole text, so a count of copies means
 * something only while no two pieces share a text.
 */
#include "tests/support/corpus.h"

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/run_morvex.h"

std::string Corpus::Input(const std::string& name) const {
  std::string s;
  for (const auto& p : pieces) {
    if (p.input == name) s += p.text;
  }
  return s;
}

std::set<std::string> Corpus::Inputs() const {
  std::set<std::string> s;
  for (const auto& p : pieces) s.insert(p.input);
  return s;
}

std::set<std::string> Corpus::Bags() const {
  std::set<std::string> s;
  for (const auto& p : pieces) s.insert(p.bag);
  return s;
}

void Corpus::Lay(const TempDir& dir) const {
  for (const auto& in : Inputs()) dir.Write(in, Input(in));
  for (const auto& [bag, text] : old) dir.Write(bag, text);
}

Corpus SmallCorpus() {
  return {{
              {"in/news1.bag", "arm.Bag", Article("alt.rec.music")},
              {"in/news1.bag", "ss.Bag", Article("sci.space", 100000)},
              {"in/news1.bag", "arm.Bag", Article("alt.rec.music", 2000)},
              {"in/news2.bag", "clc.Bag", Article("comp.lang.c", 40000)},
              {"in/news2.bag", "ss.Bag", Article("sci.space")},
          },
          {{"arm.Bag", "old contents\n"}}};
}

Corpus MixedCorpus(int bags, int articles, unsigned seed) {
  static const std::pair<const char*, const char*> kGroups[] = {{"alt.rec.music", "arm.Bag"},
                                                                {"sci.space", "ss.Bag"},
                                                                {"comp.lang.c", "clc.Bag"},
                                                                {"misc.test", "mt.Bag"}};
  std::mt19937 rng(seed);
  Corpus c;
  int id = 0;
  for (int b = 1; b <= bags; ++b) {
    std::string input = "in/news" + std::to_string(b) + ".bag";
    for (int a = 0; a < articles; ++a) {
      const auto& [group, bag] = kGroups[rng() % 4];
      // Long articles run from 33000 to 102999 bytes, the others from 200 to 3199. The draws come
      // from mt19937 in a fixed order, so a seed gives the same corpus each time; an added or
      // moved draw changes all that follow.
      std::size_t size = rng() % 10 == 0 ? 33000 + rng() % 70000 : 200 + rng() % 3000;
      std::string text = Article(group, size);
      // The running number makes each text distinct. "Subject: 7" is 10 bytes where "Subject:
      // test" was 13, so the count on the marker line is off until Recounted sets it anew.
      text.replace(text.find("Subject: test"), 13, "Subject: " + std::to_string(id++));
      text = Recounted(text);
      c.pieces.push_back({input, bag, text});
    }
  }
  c.old = {{"arm.Bag", "old contents\n"}};
  return c;
}

// Reads a bag as its old contents followed by a chain of whole articles, each match moving `at` on
// by its length. Failures are noted with EXPECT, so the remaining bags are still checked.
std::size_t ExpectNothingLost(const TempDir& dir, const Corpus& c, const std::string& context,
                              bool partial_tail_ok) {
  std::multiset<std::string> found;
  std::string everything;
  for (const auto& bag : c.Bags()) {
    std::string content = dir.Read(bag);
    auto old = c.old.find(bag);
    std::string prefix = old == c.old.end() ? "" : old->second;
    EXPECT_EQ(content.substr(0, prefix.size()), prefix) << context << ": " << bag;
    std::size_t at = prefix.size();
    while (at < content.size()) {
      const Piece* match = nullptr;
      for (const auto& p : c.pieces) {
        if (p.bag == bag && content.compare(at, p.text.size(), p.text) == 0) {
          match = &p;
          break;
        }
      }
      if (match == nullptr) {
        if (!partial_tail_ok) {
          ADD_FAILURE() << context << ": " << bag << " holds part of an article at byte " << at;
          break;
        }
        // After a kill the rest may be a cut article and what a rerun
        // appended behind it: find the next article start.
        std::size_t next = content.find("#! rnews", at + 1);
        at = next == std::string::npos ? content.size() : next;
        continue;
      }
      found.insert(match->text);
      at += match->text.size();
    }
  }
  for (const auto& in : c.Inputs()) {
    // Articles of an input that is still there may already be in the output bags, so only the
    // input's own bytes are checked here.
    if (dir.Exists(in)) {
      EXPECT_TRUE(dir.Read(in) == c.Input(in)) << context << ": " << in << " changed";
      continue;
    }
    for (const auto& p : c.pieces) {
      if (p.input == in) {
        EXPECT_GE(found.count(p.text), 1u) << context << ": article lost from " << in;
      }
    }
  }
  return found.size();
}

void ExpectRerunFinishes(const TempDir& dir, const Corpus& c, const std::string& context,
                         bool partial_tail_ok) {
  RunResult again = RunMorvex({{"in/news*.bag", "3"}, dir.path()});
  EXPECT_EQ(again.exit_code, 0) << context;
  for (const auto& in : c.Inputs()) EXPECT_FALSE(dir.Exists(in)) << context << ": " << in;
  ExpectNothingLost(dir, c, context + " (rerun)", partial_tail_ok);
}

void ExpectRerunCopiesEachOnce(const TempDir& dir, const Corpus& c, const std::string& context) {
  RunResult again = RunMorvex({{"in/news*.bag", "3"}, dir.path()});
  EXPECT_EQ(again.exit_code, 0) << context;
  for (const auto& in : c.Inputs()) EXPECT_FALSE(dir.Exists(in)) << context << ": " << in;
  // With each input gone, each piece must be found at least once; a total equal to the number of
  // pieces then leaves no room for a second copy. partial_tail_ok stays false, so a cut remainder
  // fails too.
  EXPECT_EQ(ExpectNothingLost(dir, c, context + " (rerun)"), c.pieces.size()) << context;
}

// The count comes from the file named in pause_count_file, read back once the run has ended. atoi
// gives 0 when that file holds no number.
int CountCalls(const Corpus& c, const std::vector<std::string>& args, const std::string& point) {
  TempDir dir;
  c.Lay(dir);
  RunOptions options{args, dir.path()};
  options.pause_point = point;
  options.pause_count_file = dir / "calls";
  EXPECT_EQ(RunMorvex(options).exit_code, 0) << point;
  EXPECT_EQ(ExpectNothingLost(dir, c, "clean run"), c.pieces.size()) << point;
  return std::atoi(dir.Read("calls").c_str());
}
