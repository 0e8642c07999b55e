// This run's settle record: what a later run needs, should this one be
// killed or lose its power, to leave every article in its output bags
// exactly once. It lives beside the output bags (filehandle/record_file.h)
// and is made of sections (settle/record_lines.h). Before the first append
// of a section, the output bags there are then and their lengths are made
// durable, in one flush; a bag made later in the section tells itself by
// its birth time, and only a bag that came otherwise (renamed into place,
// or on a file system that keeps no birth time) takes a flush of its own
// before its first append. After the output bags' flush and before the
// first erase, the inputs to be erased and a mark that the section is done
// are made durable. A later run that finds the record of a run that is
// gone cuts each output bag of an unfinished section back to its recorded
// length (its inputs are all still there, and are split again), and
// finishes the erase of a done one (settle/record_repair.h). The record is
// emptied once the erased names are on stable storage, and removed at the
// end of the run.
//
// Another run that appends to an output bag of this run's open section says
// so in this record (claims) before it erases its own inputs: a cut back
// never removes what such a run has erased the only other copy of.
#pragma once

#include <unordered_map>
#include <vector>

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "filehandle/record_file.h"
#include "settle/record_lines.h"

class SettleRecord {
 public:
  // Before an append to the output bag `out` (`id`, base name `out_name`),
  // locked and `length` bytes long: the first of the section to that bag
  // notes it durably. False when that can't be done (errno tells why): the
  // bag must not be written then.
  bool BeforeAppend(FileHandle out, const FileId& id, const PString& out_name, FileOffset length);
  // This run appended the bytes from `before` to `after` to the output bag
  // `id`.
  void Appended(const FileId& id, FileOffset before, FileOffset after);

  // After the output bags' flush and before any of `inputs` is erased:
  // tells the other runs' records what this run appended to their bags,
  // then notes `inputs` and the mark, durably. False when that can't be
  // done: nothing may be erased then.
  bool MarkDone(const std::vector<RecordedInput>& inputs);
  // An input bag whose bytes up to `in.split` are on stable storage in the
  // output bags, left with more in it (a writer added to it after its
  // split, or a later run's repair noted it and its name did not come):
  // the record keeps it past its settle and past the run's end, so that a
  // later run splits only what comes after those bytes, while the bag still
  // holds them.
  void Keep(const RecordedInput& in);
  // The erased names are on stable storage: the record is emptied, but for
  // the bags kept.
  void Settled();
  // The run ends: the record goes, unless a section is not done (a failed
  // flush: a later run then cuts its appends back) or it keeps bags.
  void End();

  const std::string& name() const { return file_.name(); }
  // For a harness that runs many splits in one process and closes what each
  // left open (the fuzzer): the next append begins a record anew.
  void RestartForTesting() {
    file_.ForgetForTesting();
    open_ = false;
    outputs_.clear();
    kept_.clear();
  }
  // Whether appends were made since the last mark.
  bool open() const { return open_; }

 private:
  struct IdHash {
    std::size_t operator()(const FileId& id) const { return HashFileId(id); }
  };
  using Ranges = std::vector<std::pair<FileOffset, FileOffset>>;
  struct Output {
    FileIdentity file;
    FileOffset length = 0;  // as recorded
    bool written = false;   // this run has appended to it in the section
    Ranges ranges;          // what it appended
  };
  bool BeginSection();
  void ClaimInOtherRecords();
  // The kept bags as a done section of their own, made durable.
  bool WriteKept();

  RecordFile file_;
  bool open_ = false;
  FileTime begun_;
  // The output bags of the open section.
  std::unordered_map<FileId, Output, IdHash> outputs_;
  std::vector<RecordedInput> kept_;
};
