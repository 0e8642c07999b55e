#include "settle/record_repair.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "filehandle/file_digest.h"
#include "filehandle/file_erase.h"
#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"
#include "filehandle/record_file.h"
#include "platform/dos_path.h"
#include "platform/wait.h"
#include "settle/record_lines.h"
#include "splitter/output_open.h"

namespace {

struct OtherRecord {
  RecordName name;
  Record record;
};

const RecordSection* OpenSection(const Record& record) {
  if (record.sections.empty() || record.sections.back().done) return nullptr;
  return &record.sections.back();
}

// The articles that begin in the bytes of `handle` from `from` to `to`,
// outside every claim of `claims` on `id`.
long ArticlesBetween(FileHandle handle, FileOffset from, FileOffset to, const FileId& id,
                     const std::vector<RecordedClaim>& claims) {
  constexpr std::string_view kMarker = "#! rnews";
  long count = 0;
  char buffer[32768];
  FileOffset at = from;
  // The byte before `from` decides whether a marker there starts a line.
  char before = '\n';
  if (from > 0 && FileReadAt(handle, from - 1, &before, 1) != 1) return 0;
  while (at < to) {
    auto ask = static_cast<std::uint16_t>(std::min<FileOffset>(sizeof buffer, to - at));
    std::int32_t got = FileReadAt(handle, at, buffer, ask);
    if (got <= 0) break;
    for (std::int32_t i = 0; i < got; ++i) {
      const FileOffset offset = at + i;
      const char prev = i > 0 ? buffer[i - 1] : before;
      if (prev != '\n' || buffer[i] != '#') continue;
      // A marker that runs past this read is looked at whole.
      char look[8];
      if (FileReadAt(handle, offset, look, sizeof look) != static_cast<std::int32_t>(sizeof look) ||
          std::string_view(look, sizeof look) != kMarker) {
        continue;
      }
      bool claimed = std::any_of(claims.begin(), claims.end(), [&](const RecordedClaim& c) {
        return c.id == id && offset >= c.start && offset < c.end;
      });
      if (!claimed) ++count;
    }
    before = buffer[got - 1];
    at += got;
  }
  return count;
}

// An output bag that exists, opened with its lock, waited for as long as a
// split waits for it (splitter/output_open.h); never made anew.
FileHandle OpenHeldOutput(const PString& name, FileId* id) {
  for (int waited = 0;; waited += 5) {
    OpenFailure failure = OpenFailure::kNone;
    FileHandle out = FileOpen(name, kOpenReadWriteDenyAll, id, &failure);
    if (out != -1 || failure != OpenFailure::kHeld || waited >= kMostOutputWaitMs) return out;
    if (!PauseFor(5)) return -1;
  }
}

class Repair {
 public:
  Repair(SettleRoom& room, SettleSystem& system, const std::vector<OtherRecord>& others,
         bool same_boot)
      : room_(room), system_(system), others_(others), same_boot_(same_boot) {}

  // False when something could not be put right; the record then stays.
  bool Run(const Record& record) {
    bool ok = true;
    // The last mention of each input tells how far its split got.
    std::vector<const RecordedInput*> inputs;
    for (const RecordSection& section : record.sections) {
      if (!section.done) continue;
      for (const RecordedInput& in : section.inputs) {
        auto same = [&](const RecordedInput* seen) {
          return SameFile(seen->file, in.file) && seen->name == in.name;
        };
        inputs.erase(std::remove_if(inputs.begin(), inputs.end(), same), inputs.end());
        inputs.push_back(&in);
      }
    }
    for (const RecordedInput* in : inputs) ok = FinishInput(*in) && ok;
    if (const RecordSection* open = OpenSection(record)) {
      for (const RecordedOutput& out : Candidates(*open)) ok = CutBack(out, record) && ok;
    }
    return ok;
  }

  // Whether the erases are on stable storage (each cut was flushed as made).
  bool Flushed() const { return flushed_; }

 private:
  bool FinishInput(const RecordedInput& in) {
    PString name(in.name);
    PString dir = DirectoryPart(name);
    // The run may have moved the name aside for its erase: it goes back
    // first, and is then erased here as any other.
    if (std::find(restored_dirs_.begin(), restored_dirs_.end(), dir) == restored_dirs_.end()) {
      restored_dirs_.push_back(dir);
      FileRestoreAside(dir);
    }
    FileIdentity now;
    if (!FileNameIdentity(name, &now, true) || !SameFile(now, in.file)) return true;
    FileHandle handle = FileOpen(name, kOpenReadDenyAll);
    // Another run holds it: it splits it, from the start, as a bag of its own.
    if (handle == -1) return true;
    FileIdentity opened;
    const FileOffset size = FileSize(handle);
    // Only while it still holds the bytes that were split: a program that
    // rewrote it under its name since (a shell's `>`) made a new bag of it,
    // split whole when its name comes.
    BagDigest split;
    if (FileIdentityOf(handle, &opened) && SameFile(opened, in.file) && size >= in.split &&
        in.digest.known &&
        FileDigestOf(handle, in.digest.start, in.split - in.digest.start, &split) &&
        DigestValue(split) == in.digest.value) {
      if (size == in.split && in.erase) {
        EraseCount count = FileEraseNames(&name, 1, handle, opened, in.split);
        // A directory that can't be opened is flushed with the file system
        // of the erased bag, which `handle` still holds.
        if (count.erased > 0) flushed_ = FileFlushDirectory(dir + ".", handle) && flushed_;
      } else {
        room_.NoteSplitBefore(opened, in, split);
      }
    }
    FileClose(handle);
    return true;
  }

  // The output bags that the section may have appended to, each with its
  // length before. After a kill (the same boot) the record holds every line
  // written, and tells the bags the run wrote to. After a power loss only
  // what was flushed is sure: every bag there was when the section began,
  // and every bag made since (by its birth time), which only runs whose
  // inputs are all still there can have written to, unless one claimed it.
  std::vector<RecordedOutput> Candidates(const RecordSection& open) const {
    std::vector<RecordedOutput> outputs;
    for (const RecordedOutput& out : open.outputs) {
      if (same_boot_ &&
          std::find(open.written.begin(), open.written.end(), out.file.id) == open.written.end()) {
        continue;
      }
      auto same = [&](const RecordedOutput& seen) { return seen.file.id == out.file.id; };
      auto it = std::find_if(outputs.begin(), outputs.end(), same);
      if (it == outputs.end()) {
        outputs.push_back(out);
      } else {
        it->length = std::min(it->length, out.length);
      }
    }
    if (same_boot_) return outputs;
    std::vector<OutputBagEntry> bags;
    ListOutputBags(&bags);
    for (const OutputBagEntry& bag : bags) {
      if (!bag.file.has_birth || bag.file.birth_sec < open.begun.sec - 1) continue;
      auto same = [&](const RecordedOutput& seen) { return seen.file.id == bag.file.id; };
      if (std::any_of(outputs.begin(), outputs.end(), same)) continue;
      outputs.push_back({bag.file, 0, bag.name.substr(0, bag.name.size() - 4)});
    }
    return outputs;
  }

  bool CutBack(const RecordedOutput& out, const Record& record) {
    PString name = PString(out.name) + ".Bag";
    FileId id;
    FileHandle handle = OpenHeldOutput(name, &id);
    FileIdentity file;
    if (handle == -1 || !FileIdentityOf(handle, &file) || !SameFile(file, out.file)) {
      if (handle != -1) FileClose(handle);
      const bool gone = handle != -1 || errno == ENOENT;
      // A batcher that took the bag whole renamed it beside the others: it
      // is cut back there, before the batcher sends it.
      std::string renamed;
      if (gone && FindInCurrentDirectory(out.file, &renamed)) {
        name = PString(renamed);
        handle = OpenHeldOutput(name, &id);
      } else {
        handle = -1;
      }
      if (handle == -1 || !FileIdentityOf(handle, &file) || !SameFile(file, out.file)) {
        if (handle != -1) FileClose(handle);
        // Taken away elsewhere: what the run appended went with it.
        if (gone) {
          system_.Say(PString("Articles of an ended run may be there twice: \"") + name + "\"");
          return true;
        }
        return false;
      }
    }
    const FileOffset size = FileSize(handle);
    // Cut back by someone else already: nothing of the run is known there.
    if (size <= out.length) {
      FileClose(handle);
      return true;
    }
    FileOffset cut = out.length;
    bool foreign_live = false;
    for (const OtherRecord& other : others_) {
      const RecordSection* open = OpenSection(other.record);
      if (open == nullptr) continue;
      // A live run has noted each bag it writes to before its first append.
      if (!other.name.gone) {
        foreign_live = foreign_live || std::find(open->written.begin(), open->written.end(),
                                                 out.file.id) != open->written.end();
        continue;
      }
      // Another ended run's appends go too: its inputs are still there.
      for (const RecordedOutput& theirs : open->outputs) {
        if (theirs.file.id == out.file.id) cut = std::min(cut, theirs.length);
      }
    }
    // Bytes that runs which may be done have claimed are never cut.
    FileOffset claimed_to = cut;
    for (const RecordedClaim& claim : record.claims) {
      if (claim.id == out.file.id && claim.end > claimed_to) claimed_to = claim.end;
    }
    bool ok = true;
    if (foreign_live || claimed_to >= size) {
      Doubles(handle, name, out.file.id, out.length, size, record);
    } else {
      if (claimed_to > cut) Doubles(handle, name, out.file.id, out.length, claimed_to, record);
      ok = FileTruncate(handle, claimed_to) && FileFlush(handle);
    }
    FileClose(handle);
    return ok;
  }

  // A line that says how many articles of the ended run, between `from`
  // and `to` and claimed by no other run, stay in the bag `name`.
  void Doubles(FileHandle handle, const PString& name, const FileId& id, FileOffset from,
               FileOffset to, const Record& record) {
    long n = ArticlesBetween(handle, from, to, id, record.claims);
    if (n <= 0) return;
    system_.Say(PString(std::to_string(n)) + " articles of an ended run may be there twice: \"" +
                name + "\"");
  }

  SettleRoom& room_;
  SettleSystem& system_;
  const std::vector<OtherRecord>& others_;
  const bool same_boot_;
  std::vector<PString> restored_dirs_;
  bool flushed_ = true;
};

}  // namespace

void RepairEndedRuns(SettleRoom& room, SettleSystem& system) {
  std::vector<RecordName> names = ListRecords();
  if (names.empty()) return;
  std::vector<OtherRecord> others;
  for (const RecordName& name : names) {
    std::string text;
    if (ReadRecord(name.name, &text)) others.push_back({name, ParseRecord(text)});
  }
  for (const OtherRecord& gone : others) {
    if (!gone.name.gone) continue;
    int handle = TakeRecord(gone.name.name);
    if (handle == -1) continue;
    // Read again under the lock: the first read came before it.
    std::string text;
    if (!ReadRecord(gone.name.name, &text)) {
      DropRecord(gone.name.name, handle);
      continue;
    }
    std::vector<OtherRecord> rest;
    for (const OtherRecord& other : others) {
      if (other.name.name != gone.name.name) rest.push_back(other);
    }
    // A record of this boot is a killed run's: everything it wrote is there,
    // flushed or not.
    Repair repair(
        room, system, rest,
        FileRunTagOfThisBoot(std::string_view(gone.name.name).substr(kRecordPrefix.size())));
    const bool ok = repair.Run(ParseRecord(text));
    // The record goes only once what it told is on stable storage.
    if (repair.Flushed() && ok) {
      DropRecord(gone.name.name, handle);
    } else {
      FileClose(handle);
    }
  }
}
