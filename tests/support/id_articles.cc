/*
 * Makes articles from the plain builder's text by swapping the Subject line for a Message-ID, and
 * joins numbered ones into a bag.
 */
#include "tests/support/id_articles.h"

#include "tests/support/bags.h"

namespace {

const char* const kGroups[] = {"alt.rec.music", "sci.space", "comp.lang.c", "misc.test"};

}  // namespace

std::string IdArticle(const std::string& id, const std::string& group, std::size_t size) {
  std::string text = Article(group, size);
  text.replace(text.find("Subject: test"), 13, "Message-ID: <" + id + "@test>");
  return Recounted(text);
}

std::string IdBag(const std::string& prefix, int articles, IdTexts* all) {
  std::string bag;
  for (int i = 0; i < articles; ++i) {
    std::string id = prefix + std::to_string(i);
    // Articles 7, 57, 107 and so on are the long ones; the rest step from 300 to 882 bytes.
    std::size_t size = i % 50 == 7 ? 40000 : 300 + static_cast<std::size_t>(i % 7) * 97;
    std::string text = IdArticle(id, kGroups[i % 4], size);
    (*all)[id] = text;
    bag += text;
  }
  return bag;
}
