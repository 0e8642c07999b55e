#include "splitter/output_tail.h"

#include <cstdint>

#include "splitter/output_end.h"

namespace {

// An open table of the run's output bags by identity. When it is full it
// is emptied: a bag it forgets costs one more look, nothing else.
constexpr std::size_t kSlots = 8192;  // a power of two, for the probe
constexpr int kMostBags = static_cast<int>(kSlots / 2);

struct Slot {
  FileId id;
  FileOffset end = -1;  // -1: free
};

Slot Table[kSlots];
int Used = 0;

std::size_t HashId(const FileId& id) {
  std::uint64_t h = (id.ino * 0x9E3779B97F4A7C15u) ^ (id.dev * 0xC2B2AE3D27D4EB4Fu);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// The slot of `id`, or the free slot where it would go.
Slot& SlotOf(const FileId& id) {
  for (std::size_t i = HashId(id);; ++i) {
    Slot& slot = Table[i & (kSlots - 1)];
    if (slot.end == -1 || slot.id == id) return slot;
  }
}

}  // namespace

EndMend MendOutputEnd(FileHandle out, const FileId& id, FileOffset* length) {
  const Slot& slot = SlotOf(id);
  if (slot.end == *length) return EndMend::kWhole;
  // Where this run's own appends ended, an article starts (unless someone
  // cut the bag meanwhile, which the look finds out).
  FileOffset whole = WholeArticleEnd(*length, slot.end,
                                     [out](FileOffset offset, void* buffer, std::uint16_t count) {
                                       return FileReadAt(out, offset, buffer, count);
                                     });
  if (whole < 0) return EndMend::kReadFailed;
  if (whole == *length) return EndMend::kWhole;
  if (!FileTruncate(out, whole) || FileSeek(out, kSeekFromStart, whole) != whole) {
    return EndMend::kCutFailed;
  }
  *length = whole;
  return EndMend::kWhole;
}

void NoteOutputEnd(const FileId& id, FileOffset end) {
  Slot& slot = SlotOf(id);
  if (slot.end == -1) {
    if (Used >= kMostBags) {
      for (Slot& s : Table) s.end = -1;
      Used = 0;
      NoteOutputEnd(id, end);
      return;
    }
    ++Used;
    slot.id = id;
  }
  slot.end = end;
}
