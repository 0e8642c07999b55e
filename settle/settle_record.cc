#include "settle/settle_record.h"

#include <string>

bool SettleRecord::BeforeAppend(FileHandle out, const FileId& id, const PString& out_name,
                                FileOffset length) {
  if (open_ && outputs_.count(id) != 0) return true;
  FileIdentity identity;
  if (!FileIdentityOf(out, &identity) || !file_.Open()) return false;
  std::string lines;
  if (!open_) lines = BeginLine();
  lines += OutputLine(identity, length, out_name.view());
  // Durable before the first byte goes to the bag: write-back may bring
  // that byte to the disk at any moment after its write.
  if (!file_.Append(lines) || !file_.Sync()) return false;
  open_ = true;
  outputs_[id];
  return true;
}

void SettleRecord::Appended(const FileId& id, FileOffset before, FileOffset after) {
  Ranges& ranges = outputs_[id];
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
    std::string claims;
    for (const RecordedOutput& out : record.sections.back().outputs) {
      auto it = outputs_.find(out.file.id);
      if (it == outputs_.end()) continue;
      for (const auto& [start, end] : it->second) {
        if (end > out.length) claims += ClaimLine(out.file.id, start, end);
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
    lines += InputLine(in.file, in.split, in.erase, in.name);
  }
  lines += DoneLine();
  if (!file_.Append(lines) || !file_.Sync()) return false;
  open_ = false;
  outputs_.clear();
  return true;
}

void SettleRecord::Settled() {
  // An empty record tells that nothing waits; should the truncation itself
  // be lost, the marked record tells the same.
  if (!open_ && file_.open()) file_.Empty();
}

void SettleRecord::End() {
  if (!open_) file_.Remove();
}
