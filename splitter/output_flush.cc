#include "splitter/output_flush.h"

#include <cstring>
#include <string_view>

#include "driver/fatal_error.h"
#include "filehandle/file_handle.h"

namespace {

// An output base name has at most 8 characters. The table is fixed; when it
// is full the bags in it are flushed early, which is never wrong, only sooner.
constexpr std::size_t kMaxNameBytes = 8;
constexpr std::size_t kSlots = 4096;  // a power of two, for the probe

struct Slot {
  std::uint8_t len = 0;  // 0: free
  char name[kMaxNameBytes];
  std::string_view view() const { return {name, len}; }
};

Slot Table[kSlots];
std::size_t Used = 0;

std::size_t HashName(std::string_view name) {
  std::size_t h = 1469598103934665603u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

PString BagFile(std::string_view base) { return PString(base) + ".Bag"; }

void FailFlush(std::string_view base) {
  FatalError(PString("Can't write to output file: \"") + BagFile(base) + "\"");
}

}  // namespace

void RememberOutputBag(const PString& out_name) {
  std::string_view name = out_name.view().substr(0, kMaxNameBytes);
  for (std::size_t i = HashName(name);; ++i) {
    Slot& slot = Table[i & (kSlots - 1)];
    if (slot.len == 0) break;
    if (slot.view() == name) return;
  }
  if (Used == kSlots / 2) FlushOutputBags();  // keep the probes short
  for (std::size_t i = HashName(name);; ++i) {
    Slot& slot = Table[i & (kSlots - 1)];
    if (slot.len != 0) continue;
    slot.len = static_cast<std::uint8_t>(name.size());
    std::memcpy(slot.name, name.data(), name.size());
    ++Used;
    return;
  }
}

void FlushOutputBags() {
  if (Used == 0) return;
  // All bags' writes are started first, so that the file system can put them
  // in one piece of work; each bag is then flushed as before.
  for (const Slot& slot : Table) {
    if (slot.len != 0) FileStartFlush(BagFile(slot.view()));
  }
  PString last;
  for (Slot& slot : Table) {
    if (slot.len == 0) continue;
    last.Assign(slot.view());
    if (!FileFlush(BagFile(slot.view()))) FailFlush(slot.view());
    slot.len = 0;
  }
  Used = 0;
  // New bags need their directory entries on disk too; a failure there is
  // reported with the last bag, whose entry may be among those lost.
  if (!FileFlush(PString("."))) FailFlush(last.view());
}
