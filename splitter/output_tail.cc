#include "splitter/output_tail.h"

#include <cstdint>
#include <vector>

#include "splitter/output_end.h"

namespace {

// An open table of the run's output bags by identity, grown as it fills.
struct Slot {
  FileId id;
  FileOffset end = -1;  // -1: free
};

std::vector<Slot> Table(256);  // a power of two, for the probe
std::size_t Used = 0;

// The slot of `id`, or the free slot where it would go.
Slot& SlotOf(const FileId& id) {
  for (std::size_t i = HashFileId(id);; ++i) {
    Slot& slot = Table[i & (Table.size() - 1)];
    if (slot.end == -1 || slot.id == id) return slot;
  }
}

void Grow() {
  std::vector<Slot> old(Table.size() * 2);
  old.swap(Table);
  for (const Slot& slot : old) {
    if (slot.end != -1) SlotOf(slot.id) = slot;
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
  Slot* slot = &SlotOf(id);
  if (slot->end == -1) {
    if (2 * (Used + 1) > Table.size()) {
      Grow();
      slot = &SlotOf(id);
    }
    ++Used;
    slot->id = id;
  }
  slot->end = end;
}
