#include "splitter/output_end.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "splitter/batch_count.h"
#include "splitter/split_state.h"

namespace {

constexpr std::string_view kMarker = "#! rnews";
// The longest marker line with a count: the marker, a blank, 18 digits and
// the line feed.
constexpr std::size_t kMostCountLine = kMarker.size() + 1 + 18 + 1;
// A write that a kill or a power loss broke off ends on a page of the file.
constexpr FileOffset kPage = 4096;
constexpr std::uint16_t kPiece = 32768;  // the most that one read asks for

// What the line of a marker says about the article it starts, when it gives
// no counted end.
constexpr FileOffset kNoCount = -1;     // a whole line that carries no count
constexpr FileOffset kInProgress = -2;  // the bag ends inside the line

struct Marker {
  FileOffset at;
  FileOffset end;  // where its count ends the article, or kNoCount, kInProgress
  bool known;      // an article is known to start here
};

// The bag's last bytes, and the markers among them in ascending order. Kept
// from look to look so that the usual small look allocates nothing.
std::vector<char> Window;
std::vector<Marker> Markers;

enum class Verdict { kWhole, kCut, kLookFurther };

// Whether `rest`, the bag's last bytes from a marker on, is a marker line
// whose line feed has not been written: the marker, perhaps a blank and
// digits.
bool LineInProgress(std::string_view rest) {
  if (rest.size() >= kMostCountLine) return false;
  if (rest.size() == kMarker.size()) return true;
  return rest[kMarker.size()] == ' ' &&
         rest.find_first_not_of("0123456789", kMarker.size() + 1) == std::string_view::npos;
}

FileOffset CountedEndAt(FileOffset at, std::string_view rest) {
  FileOffset length = CountedArticleLength(rest);
  if (length < 0) return LineInProgress(rest) ? kInProgress : kNoCount;
  // An end beyond any offset lies beyond the end of the bag anyway.
  if (length > std::numeric_limits<FileOffset>::max() - at) {
    return std::numeric_limits<FileOffset>::max();
  }
  return at + length;
}

// The markers of `text`, the bag's bytes from `base` to its end, with the
// counted end of each. A marker cut inside its first eight bytes is found
// by no search, and is added at the end.
void FindMarkers(FileOffset base, std::string_view text) {
  Markers.clear();
  for (std::size_t at = text.find(kMarker); at != std::string_view::npos;
       at = text.find(kMarker, at + 1)) {
    FileOffset offset = base + static_cast<FileOffset>(at);
    Markers.push_back({offset, CountedEndAt(offset, text.substr(at)), false});
  }
  for (std::size_t part = std::min(kMarker.size() - 1, text.size()); part >= 1; --part) {
    if (text.substr(text.size() - part) == kMarker.substr(0, part)) {
      Markers.push_back({base + static_cast<FileOffset>(text.size() - part), kInProgress, false});
      break;
    }
  }
}

Marker* MarkerAt(FileOffset offset) {
  auto it = std::lower_bound(Markers.begin(), Markers.end(), offset,
                             [](const Marker& m, FileOffset o) { return m.at < o; });
  return it != Markers.end() && it->at == offset ? &*it : nullptr;
}

// Marks the known starts: the bag's first byte, the end of this run's own
// appends, and every marker on which the count of an earlier one ends.
void MarkKnownStarts(FileOffset base, FileOffset size, FileOffset start) {
  if (base == 0 && !Markers.empty() && Markers.front().at == 0) Markers.front().known = true;
  if (start >= base) {
    if (Marker* m = MarkerAt(start)) m->known = true;
  }
  for (std::size_t i = 0; i < Markers.size(); ++i) {
    FileOffset end = Markers[i].end;
    if (end < 0 || end >= size) continue;
    if (Marker* next = MarkerAt(end)) next->known = true;
  }
}

// Whether the last line of `text` that begins with a marker carries no
// count: a bag of articles without counts, whose end nothing can decide.
bool LastMarkerLineHasNoCount(FileOffset base, std::string_view text) {
  for (auto it = Markers.rbegin(); it != Markers.rend(); ++it) {
    auto at = static_cast<std::size_t>(it->at - base);
    if (at == 0) continue;  // what stands in front of it was not read
    if (text[at - 1] == '\n') return it->end == kNoCount;
  }
  return false;
}

Verdict Decide(FileOffset base, std::string_view text, FileOffset size, FileOffset start,
               FileOffset* cut) {
  FindMarkers(base, text);
  MarkKnownStarts(base, size, start);
  // The last known start that no earlier known start's counted bytes take
  // in; another known start inside its counted bytes makes it doubtful.
  const Marker* last = nullptr;
  FileOffset covered_to = -1;
  bool doubtful = false;
  for (const Marker& m : Markers) {
    if (!m.known) continue;
    if (m.at < covered_to) {
      doubtful = true;
      continue;
    }
    last = &m;
    doubtful = false;
    covered_to = m.end >= 0 ? m.end : (m.end == kInProgress ? size : m.at);
  }
  // Without a known start, a look that has read the whole bag decides
  // nothing more by reading again (the caller stops there).
  if (last == nullptr) {
    return LastMarkerLineHasNoCount(base, text) ? Verdict::kWhole : Verdict::kLookFurther;
  }
  // No count, or a count that ends before the bag does on something that
  // is no marker: nothing tells whether that article is whole.
  if (last->end == kNoCount || (last->end >= 0 && last->end <= size) || doubtful) {
    return Verdict::kWhole;
  }
  // The article is cut, or its count was wrong from the start: only a write
  // broken off ends on a page of the file or after whole chunks.
  if (size % kPage != 0 && (size - last->at) % kChunkSize != 0) return Verdict::kWhole;
  *cut = last->at;
  return Verdict::kCut;
}

// Reads the bag's bytes from `from` up to `to` into the front of Window;
// false when a read failed or the bag held fewer bytes than its size said.
bool ReadFront(FileOffset from, FileOffset to, const ReadAtFn& read) {
  auto add = static_cast<std::size_t>(to - from);
  Window.insert(Window.begin(), add, 0);
  for (std::size_t done = 0; done < add;) {
    auto ask = static_cast<std::uint16_t>(std::min<std::size_t>(kPiece, add - done));
    std::int32_t got = read(from + static_cast<FileOffset>(done), Window.data() + done, ask);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

FileOffset WholeArticleEnd(FileOffset size, FileOffset start, const ReadAtFn& read,
                           std::int32_t first, std::int32_t most) {
  if (size <= 0) return size;
  most = std::clamp(most, 1, kMostLook);
  first = std::clamp(first, 1, most);
  FileOffset want = std::min<FileOffset>(size, first);
  FileOffset base = size;
  FileOffset result = size;
  Window.clear();
  for (;;) {
    FileOffset from = size - want;
    if (!ReadFront(from, base, read)) {
      result = -1;
      break;
    }
    base = from;
    FileOffset cut = size;
    Verdict verdict = Decide(base, {Window.data(), Window.size()}, size, start, &cut);
    if (verdict == Verdict::kCut) result = cut;
    if (verdict != Verdict::kLookFurther || base == 0 || want >= most) break;
    want = std::min<FileOffset>({size, want * 2, most});
  }
  // A long look gives its memory back; the usual one keeps it for the next.
  if (Window.size() > static_cast<std::size_t>(kFirstLook)) {
    std::vector<char>().swap(Window);
    std::vector<Marker>().swap(Markers);
  }
  return result;
}
