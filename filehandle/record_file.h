// The files that hold the runs' settle records, beside the output bags in
// the current directory: ".morvex-settle-<run>", where <run> is the run's
// tag (filehandle/file_erase.h: its boot, process and start time), so that a
// later run can tell whether the record's owner still runs. A hidden name of
// an erase never has this shape, and this shape is never a hidden name: the
// put-back of hidden names never takes a record for a bag, and the search
// never lists one (its name begins with a dot).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"

constexpr std::string_view kRecordPrefix = ".morvex-settle-";

// A record of another run in the current directory, by name.
struct RecordName {
  std::string name;
  bool gone = false;  // its run is known to be gone
};

// The records in the current directory other than this run's, or none
// when it can't be listed.
std::vector<RecordName> ListRecords();

// An output bag of the current directory, as a listing finds it.
struct OutputBagEntry {
  std::string name;  // with ".Bag"
  FileIdentity file;
  FileOffset size = 0;
};

// The output bags in the current directory: regular files whose names are a
// base name of 1 to 8 bytes and ".Bag". False when it can't be listed.
bool ListOutputBags(std::vector<OutputBagEntry>* bags);

// The name in the current directory of the regular file `file` (an output
// bag that a batcher renamed beside the others); false when none names it.
bool FindInCurrentDirectory(const FileIdentity& file, std::string* name);

// This run's own record: made when first needed, appended to, made durable,
// emptied once what it told is settled, removed at the end.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Makes the record (empty) when it is not there yet; false when it can't.
  bool Open();
  bool Append(std::string_view bytes);
  // Brings what was appended to stable storage (and, the first time, the
  // record's name with it: a flush of a file made anew takes its directory
  // entry along on a journalled file system).
  bool Sync();
  // Empties the record: what it held is settled.
  bool Empty();
  // Removes it; what it held is settled.
  void Remove();
  bool open() const { return fd_ != -1; }
  // Forgets the record's descriptor, which the caller has closed.
  void ForgetForTesting() { fd_ = -1; }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

// Reads the record `name` whole; false when it can't.
bool ReadRecord(const std::string& name, std::string* text);
// Appends `bytes` to another run's record `name` and brings them to stable
// storage; false when it can't.
bool AppendToRecord(const std::string& name, std::string_view bytes);
// Takes the record `name` of a run that is gone for its repair: gives a
// handle that keeps other runs from repairing it meanwhile, or -1 when one
// does (or it is gone).
int TakeRecord(const std::string& name);
// Removes the repaired record `name` (taken as `handle`) and brings its
// removal to stable storage, so that no power loss brings it back over what
// was appended since; false when it can't.
bool DropRecord(const std::string& name, int handle);
