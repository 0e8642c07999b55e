#include "settle/settle_record.h"

#include <time.h>

#include <algorithm>
#include <string>

namespace {

// How far a file's birth time may lag the time of day it was made at (the
// file system's clock is coarse).
constexpr std::int64_t kBirthLagSeconds = 1;

// Whether `file` was made after `since`, by its birth time.
bool BornSince(const FileIdentity& file, const FileTime& since) {
  return file.has_birth && file.birth_sec >= since.sec - kBirthLagSeconds;
}

}  // namespace

bool SettleRecord::BeginSection() {
  if (!file_.Open()) return false;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  begun_ = {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
  outputs_.clear();
  std::string lines = BeginLine(begun_);
  // A bag the listing misses is noted on its own before its first append.
  std::vector<OutputBagEntry> bags;
  ListOutputBags(&bags);
  for (const OutputBagEntry& bag : bags) {
    const std::string_view base = std::string_view(bag.name).substr(0, bag.name.size() - 4);
    lines += OutputLine(bag.file, bag.size, base);
    outputs_[bag.file.id] = {bag.file, bag.size, false, {}};
  }
  // Durable before the first byte goes to any bag: write-back may bring
  // that byte to the disk at any moment after its write.
  if (!file_.Append(lines) || !file_.Sync()) return false;
  open_ = true;
  return true;
}

bool SettleRecord::BeforeAppend(FileHandle out, const FileId& id, const PString& out_name,
                                FileOffset length) {
  if (!open_ && !BeginSection()) return false;
  auto it = outputs_.find(id);
  if (it != outputs_.end() && it->second.written && length >= it->second.length) return true;
  FileIdentity identity;
  if (!FileIdentityOf(out, &identity)) return false;
  if (it != outputs_.end() && SameFile(it->second.file, identity) && length >= it->second.length) {
    // Listed when the section began: the first append is noted, without a
    // flush (after a kill it tells which bags the run wrote to; after a
    // power loss every listed bag is looked at).
    it->second.written = true;
    return file_.Append(WrittenLine(identity));
  }
  std::string lines = OutputLine(identity, length, out_name.view()) + WrittenLine(identity);
  Output& output = outputs_[id];
  output.file = identity;
  output.length = length;
  output.written = true;
  // A bag made in the section tells itself by its birth time; any other
  // (renamed into place, shorter than listed, or without a birth time) is
  // made durable before its first append.
  if (BornSince(identity, begun_) && it == outputs_.end()) return file_.Append(lines);
  return file_.Append(lines) && file_.Sync();
}

void SettleRecord::Appended(const FileId& id, FileOffset before, FileOffset after) {
  Ranges& ranges = outputs_[id].ranges;
  if (!ranges.empty() && ranges.back().second == before) {
    ranges.back().second = after;
  } else {
    ranges.emplace_back(before, after);
  }
}

void SettleRecord::ClaimInOtherRecords() {
  for (const RecordName& other : ListRecords()) {
    std::string text;
    if (!ReadRecord(other.name, &text)) continue;
    Record record = ParseRecord(text);
    if (record.sections.empty() || record.sections.back().done) continue;
    const RecordSection& open = record.sections.back();
    std::string claims;
    for (const auto& [id, output] : outputs_) {
      if (output.ranges.empty()) continue;
      // Bytes past the length that run recorded, or all of a bag made
      // since its section began, would be cut back with its appends.
      FileOffset from = -1;
      for (const RecordedOutput& theirs : open.outputs) {
        if (theirs.file.id == id) from = from < 0 ? theirs.length : std::min(from, theirs.length);
      }
      if (from < 0 && !BornSince(output.file, open.begun)) continue;
      for (const auto& [start, end] : output.ranges) {
        if (end > from) claims += ClaimLine(id, start, end);
      }
    }
    // A record that can't be appended to is of a run that can't be repaired
    // by anyone either (its directory refuses writes).
    if (!claims.empty()) AppendToRecord(other.name, claims);
  }
}

bool SettleRecord::MarkDone(const std::vector<RecordedInput>& inputs) {
  // Without an append since the last mark, the erase repeats nothing a
  // later run would have to undo.
  if (!open_) return true;
  ClaimInOtherRecords();
  std::string lines;
  for (const RecordedInput& in : inputs) {
    lines += InputLine(in.file, in.split, in.erase, in.name, in.digest);
  }
  lines += DoneLine();
  if (!file_.Append(lines) || !file_.Sync()) return false;
  open_ = false;
  outputs_.clear();
  return true;
}

void SettleRecord::Keep(const RecordedInput& in) {
  auto same = [&](const RecordedInput& kept) {
    return SameFile(kept.file, in.file) && kept.name == in.name;
  };
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(), same), kept_.end());
  kept_.push_back(in);
  kept_.back().erase = false;
}

bool SettleRecord::WriteKept() {
  std::string lines;
  for (const RecordedInput& in : kept_) {
    lines += InputLine(in.file, in.split, false, in.name, in.digest);
  }
  lines += DoneLine();
  return file_.Open() && file_.Append(lines) && file_.Sync();
}

void SettleRecord::Settled() {
  // An empty record tells that nothing waits; should the truncation itself
  // be lost, the marked record tells the same. Should the kept bags' lines
  // be lost after it, a later run splits those bags again whole: articles
  // twice, none lost.
  if (open_ || !file_.open()) return;
  file_.Empty();
  if (!kept_.empty()) WriteKept();
}

void SettleRecord::End() {
  if (open_) return;
  if (kept_.empty()) {
    file_.Remove();
    return;
  }
  // The record stays, as a run's that is gone, for a later run to read.
  if (file_.open()) file_.Empty();
  WriteKept();
}
