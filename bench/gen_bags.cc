// Writes realistic rnews bags for the demo and the benchmark: seeded, with a
// long-tailed article size around 3 KB (300 bytes to 200 KB, some longer than
// the 32768-byte buffer) and a few hundred hierarchical newsgroups.
//
//   morvex_gen_bags [--seed S] [--groups G] [--articles N] [--bags K] DIR
//   morvex_gen_bags [--seed S] [--groups G] [--articles N] --bag-bytes B DIR
//   morvex_gen_bags --help
//
// writes K bags DIR/newsNNNN.bag holding N articles between them, or, with
// --bag-bytes, as many bags as it takes when each bag ends with the article
// that brings it to B bytes or more (as a news server's batcher cuts its
// batches). The articles are the same for the same seed and groups however
// they are cut into bags.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kWords[] = {
    "alt",   "comp",    "sci",      "rec",   "misc", "news",    "soc",    "talk",
    "lang",  "os",      "linux",    "unix",  "arts", "music",   "space",  "physics",
    "games", "sport",   "math",     "bio",   "chem", "crypt",   "net",    "admin",
    "src",   "sources", "binaries", "folk",  "jazz", "rock",    "sf",     "written",
    "tv",    "audio",   "video",    "humor", "food", "cooking", "travel", "autos"};

std::string MakeGroup(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> parts(2, 5);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::string g;
  for (int i = 0, n = parts(rng); i < n; ++i) {
    if (i > 0) g += '.';
    g += kWords[word(rng)];
  }
  return g;
}

std::size_t ArticleSize(std::mt19937_64& rng) {
  std::lognormal_distribution<double> size(std::log(3000.0), 1.0);
  double s = size(rng);
  if (s < 300) s = 300;
  if (s > 200000) s = 200000;
  return static_cast<std::size_t>(s);
}

std::string MakeArticle(std::mt19937_64& rng, const std::vector<std::string>& groups, long id) {
  std::uniform_int_distribution<std::size_t> pick(0, groups.size() - 1);
  std::string head = "Path: news.example!not-for-mail\nFrom: poster" + std::to_string(id % 977) +
                     "@example.org\nNewsgroups: " + groups[pick(rng)];
  if (id % 5 == 0) head += "," + groups[pick(rng)];
  head += "\nSubject: Article " + std::to_string(id) + "\nMessage-ID: <" + std::to_string(id) +
          "@example.org>\nLines: 1\n\n";
  std::size_t size = ArticleSize(rng);
  std::string body;
  static const char kText[] = "Lorem ipsum dolor sit amet, consectetur adipiscing elit sed do.\n";
  while (head.size() + body.size() < size) body += kText;
  body.resize(size > head.size() ? size - head.size() : 1);
  body.back() = '\n';
  std::string article = head + body;
  return "#! rnews " + std::to_string(article.size()) + "\n" + article;
}

// Writes the articles into bags that each end with the article that brings
// them to at least `bag_bytes` bytes; the last bag holds what is left.
int WriteBagsBySize(std::mt19937_64& rng, const std::vector<std::string>& groups,
                    unsigned long articles, unsigned long bag_bytes, const std::string& dir) {
  std::ofstream out;
  std::string path;
  unsigned long bag = 0, bytes = 0;
  auto close = [&]() {
    out.close();
    if (!out) std::perror(path.c_str());
    return static_cast<bool>(out);
  };
  for (unsigned long a = 0; a < articles; ++a) {
    if (!out.is_open()) {
      if (bag > 9999) {  // newsNNNN is the longest base name a pattern matches
        std::fprintf(stderr, "more than 10000 bags\n");
        return 1;
      }
      std::string number = std::to_string(bag++);
      path.assign(dir).append("/news").append(4 - number.size(), '0');
      path.append(number).append(".bag");
      out.open(path, std::ios::binary);
    }
    std::string article = MakeArticle(rng, groups, static_cast<long>(a));
    out << article;
    bytes += article.size();
    if (bytes >= bag_bytes) {
      if (!close()) return 1;
      bytes = 0;
    }
  }
  return out.is_open() && !close() ? 1 : 0;
}

void Usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--seed S] [--groups G] [--articles N] [--bags K | --bag-bytes B] DIR\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long seed = 1995, groups_count = 300, articles = 1000, bags = 1, bag_bytes = 0;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    auto value = [&]() { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0ul; };
    if (!std::strcmp(argv[i], "--seed")) {
      seed = value();
    } else if (!std::strcmp(argv[i], "--groups")) {
      groups_count = value();
    } else if (!std::strcmp(argv[i], "--articles")) {
      articles = value();
    } else if (!std::strcmp(argv[i], "--bags")) {
      bags = value();
    } else if (!std::strcmp(argv[i], "--bag-bytes")) {
      bag_bytes = value();
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      Usage(stdout, argv[0]);
      return 0;
    } else if (argv[i][0] == '-') {
      // An unknown option is not taken for the directory.
      Usage(stderr, argv[0]);
      return 2;
    } else {
      dir = argv[i];
    }
  }
  if (dir == nullptr || groups_count == 0 || bags == 0) {
    Usage(stderr, argv[0]);
    return 2;
  }
  std::mt19937_64 rng(seed);
  std::vector<std::string> groups;
  for (unsigned long i = 0; i < groups_count; ++i) groups.push_back(MakeGroup(rng));
  if (bag_bytes != 0) return WriteBagsBySize(rng, groups, articles, bag_bytes, dir);
  for (unsigned long b = 0; b < bags; ++b) {
    char name[32];
    std::snprintf(name, sizeof name, "/news%04lu.bag", b);
    std::ofstream out(std::string(dir) + name, std::ios::binary);
    unsigned long first = articles * b / bags, last = articles * (b + 1) / bags;
    for (unsigned long a = first; a < last; ++a)
      out << MakeArticle(rng, groups, static_cast<long>(a));
    if (!out) {
      std::perror(name);
      return 1;
    }
  }
  return 0;
}
