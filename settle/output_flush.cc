#include "settle/output_flush.h"

#include <cstring>
#include <span>

void OutputFlush::SetLimit(int bags) {
  limit_ = bags < 1 ? 1 : (bags > kMostBags ? kMostBags : bags);
}

OutputFlush::Kept OutputFlush::Keep(FileHandle out, const FileId& id, const PString& out_name,
                                    bool beyond_limit) {
  if (table_ == nullptr) table_ = std::make_unique<Slot[]>(kSlots);
  std::size_t i = HashFileId(id);
  for (;; ++i) {
    const Slot& slot = table_[i & (kSlots - 1)];
    if (slot.fd == -1) break;
    if (slot.id == id) return Kept::kAlready;
  }
  // The table has room for twice the most bags: one beyond them always fits.
  if (used_ >= limit_ && (!beyond_limit || used_ > kMostBags)) return Kept::kFull;
  // `i` is the first free slot of the probe.
  Slot& slot = table_[i & (kSlots - 1)];
  std::string_view name = out_name.view().substr(0, kMaxNameBytes);
  slot.fd = out;
  slot.id = id;
  slot.len = static_cast<std::uint8_t>(name.size());
  std::memcpy(slot.name, name.data(), name.size());
  ++used_;
  // Other runs may append to the bag while it waits here for its flush.
  system_.Unlock(out);
  return Kept::kNow;
}

bool OutputFlush::Flush(PString* failed) {
  if (used_ == 0) return true;
  // All bags' writes are started first, so that the file system can put them
  // in one piece of work; then all are flushed together through their
  // descriptors, whatever names they have by now, so that the file system
  // can join their commits.
  int count = 0;
  for (const Slot& slot : std::span(table_.get(), kSlots)) {
    if (slot.fd == -1) continue;
    system_.StartFlush(slot.fd);
    flushing_[count] = &slot;
    handles_[count++] = slot.fd;
  }
  system_.FlushMany(handles_, count, flush_failed_);
  const Slot* failing = nullptr;
  for (int i = 0; i < count && failing == nullptr; ++i) {
    if (flush_failed_[i]) failing = flushing_[i];
  }
  // New bags need their directory entries on disk too; a failure there is
  // reported with the last bag, whose entry may be among those lost.
  const Slot* last = flushing_[count - 1];
  if (failing == nullptr && !system_.FlushDirectory(PString("."), last->fd)) failing = last;
  if (failing != nullptr) {
    failed_ = true;
    *failed = PString(failing->view());
    return false;
  }
  for (Slot& slot : std::span(table_.get(), kSlots)) {
    if (slot.fd == -1) continue;
    system_.Close(slot.fd);
    slot.fd = -1;
  }
  used_ = 0;
  return true;
}
