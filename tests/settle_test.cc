// The settle room in whole runs: what a break, a fatal error or a stop
// during a run leaves in the input and output bags. Articles are counted by
// their Message-ID: whole, and how often.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kGroups[] = {"alt.rec.music", "sci.space", "comp.lang.c"};

std::string IdArticle(const std::string& id, int n) {
  std::string text = Article(kGroups[n % 3], 300 + static_cast<std::size_t>(n % 5) * 61);
  text.replace(text.find("Subject: test"), 13, "Message-ID: <" + id + "@test>");
  return text;
}

// `count` articles with Message-IDs `prefix`0, `prefix`1, ..., noted in `all`.
std::string IdBag(const std::string& prefix, int count, std::map<std::string, std::string>* all) {
  std::string bag;
  for (int i = 0; i < count; ++i) {
    std::string id = prefix + std::to_string(i);
    std::string text = IdArticle(id, i);
    (*all)[id] = text;
    bag += text;
  }
  return bag;
}

void Append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// How often each article stands in the regular files directly in `dir`;
// every article there must be whole and known.
std::map<std::string, int> CountIn(const TempDir& dir, const std::string& sub,
                                   const std::map<std::string, std::string>& all) {
  std::map<std::string, int> seen;
  for (const auto& e : fs::directory_iterator(dir / sub)) {
    if (!e.is_regular_file()) continue;
    std::string content = dir.Read((fs::path(sub) / e.path().filename()).string());
    std::size_t at = 0;
    while (at < content.size()) {
      std::size_t next = content.find("\n#! rnews ", at);
      next = next == std::string::npos ? content.size() : next + 1;
      std::string article = content.substr(at, next - at);
      std::size_t id_at = article.find("Message-ID: <");
      std::string id = id_at == std::string::npos
                           ? ""
                           : article.substr(id_at + 13, article.find('@', id_at) - id_at - 13);
      auto known = all.find(id);
      if (known == all.end() || known->second != article) {
        ADD_FAILURE() << e.path() << " holds a cut or unknown article at byte " << at;
      } else {
        ++seen[id];
      }
      at = next;
    }
  }
  return seen;
}

// A break while the settle at the end of the search splits articles that
// were appended to a waiting bag: the run stops at the next article, and the
// flush and the erase of the other bag are still done; the grown bag stays.
TEST(Settle, ABreakWhileAddedArticlesAreSplitFinishesTheOtherBags) {
  TempDir dir;
  std::map<std::string, std::string> all;
  const std::string first = IdBag("a", 10, &all);
  dir.Write("in/news1.bag", first);
  dir.Write("in/news2.bag", IdBag("b", 10, &all));
  std::map<std::string, std::string> added_ids;
  const std::string added = IdBag("c", 5, &added_ids);
  all.insert(added_ids.begin(), added_ids.end());
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  // Article 11 is the first of news2.bag, while news1.bag waits; articles 21
  // on are those appended to news1.bag, split by the settle.
  options.pause_at = {11, 23};
  RunResult r = RunMorvex(options, [&](pid_t pid, int pause) {
    if (pause == 1) Append(dir / "in/news1.bag", added);
    if (pause == 2) kill(pid, SIGINT);
  });
  EXPECT_EQ(r.pauses, 2);
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  EXPECT_EQ(dir.Read("in/news1.bag"), first + added) << "the bag in hand stays as it is";
  std::map<std::string, int> seen = CountIn(dir, "", all);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(seen["b" + std::to_string(i)], 1) << "b" << i << ": flushed and its bag erased";
  }
  // The article in hand at the break was finished, the next one not begun.
  EXPECT_EQ(seen["c2"], 1);
  EXPECT_EQ(seen.count("c3"), 0u);
}

}  // namespace
