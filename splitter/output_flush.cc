#include "splitter/output_flush.h"

#include <cstring>
#include <string_view>

#include "driver/fatal_error.h"

namespace {

// An output base name has at most 8 characters. The table is fixed; when it
// holds as many bags as allowed they are flushed early, which is never
// wrong, only sooner.
constexpr std::size_t kMaxNameBytes = 8;
constexpr std::size_t kSlots = 4096;  // a power of two, for the probe
constexpr int kMostBags = static_cast<int>(kSlots / 2);

struct Slot {
  FileId id;
  FileHandle fd = -1;  // -1: free
  std::uint8_t len = 0;
  char name[kMaxNameBytes];
  std::string_view view() const { return {name, len}; }
};

Slot Table[kSlots];
int Used = 0;
int Limit = kMostBags;
bool Failed = false;

std::size_t HashId(const FileId& id) {
  std::uint64_t h = (id.ino * 0x9E3779B97F4A7C15u) ^ (id.dev * 0xC2B2AE3D27D4EB4Fu);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

[[noreturn]] void FailFlush(std::string_view base) {
  Failed = true;
  FatalError(PString("Can't write to output file: \"") + PString(base) + ".Bag\"");
}

}  // namespace

void SetOutputBagLimit(int bags) { Limit = bags < 1 ? 1 : (bags > kMostBags ? kMostBags : bags); }

bool KeepOutputBag(FileHandle out, const FileId& id, const PString& out_name) {
  std::size_t i = HashId(id);
  for (;; ++i) {
    Slot& slot = Table[i & (kSlots - 1)];
    if (slot.fd == -1) break;
    if (slot.id == id) return false;
  }
  if (Used >= Limit) {
    FlushOutputBags();
    i = HashId(id);
  }
  for (;; ++i) {
    Slot& slot = Table[i & (kSlots - 1)];
    if (slot.fd != -1) continue;
    std::string_view name = out_name.view().substr(0, kMaxNameBytes);
    slot.fd = out;
    slot.id = id;
    slot.len = static_cast<std::uint8_t>(name.size());
    std::memcpy(slot.name, name.data(), name.size());
    ++Used;
    // Other runs may append to the bag while it waits here for its flush.
    FileUnlock(out);
    return true;
  }
}

void FlushOutputBags() {
  if (Used == 0) return;
  // All bags' writes are started first, so that the file system can put them
  // in one piece of work; each bag is then flushed through its descriptor,
  // whatever name it has by now.
  for (const Slot& slot : Table) {
    if (slot.fd != -1) FileStartFlush(slot.fd);
  }
  const Slot* last = nullptr;
  for (const Slot& slot : Table) {
    if (slot.fd == -1) continue;
    if (!FileFlush(slot.fd)) FailFlush(slot.view());
    last = &slot;
  }
  // New bags need their directory entries on disk too; a failure there is
  // reported with the last bag, whose entry may be among those lost.
  if (!FileFlushDirectory(PString("."), last->fd)) FailFlush(last->view());
  for (Slot& slot : Table) {
    if (slot.fd == -1) continue;
    FileClose(slot.fd);
    slot.fd = -1;
  }
  Used = 0;
}

bool OutputFlushFailed() { return Failed; }
