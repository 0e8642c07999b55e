// What the split in hand has copied: for each output bag it wrote to, where
// that bag stood before the split's first article in it, where its last one
// ended, and whether every byte between is its own. A split that the run
// breaks off is taken back on the way out from these, so that a rerun of the
// bag copies each of its articles once.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "common/pstring.h"
#include "filehandle/file_handle.h"

class TakeBack {
 public:
  struct Copy {
    FileId id;
    PString name;      // the output bag's base name
    FileOffset start;  // its length before the split's first article in it
    FileOffset end;    // where the split's last article in it ends
    bool alone;        // nothing of anyone else's between start and end
  };

  // A split of the input bag `id`, shown as `name`, begins; what an earlier
  // split noted is forgotten.
  void Begin(const FileId& id, const PString& name);
  // An article of it was written whole to the output bag `out_name` + ".Bag"
  // (`out_id`), from offset `before` to `after`.
  void Note(const FileId& out_id, const PString& out_name, FileOffset before, FileOffset after);
  // The split has reached the end of its bag.
  void End() { in_split_ = false; }

  // True from Begin to End: the split is in hand.
  bool in_split() const { return in_split_; }
  const FileId& input_id() const { return input_id_; }
  const PString& input_name() const { return input_name_; }
  // In the order the split first wrote to them.
  const std::vector<Copy>& copies() const { return copies_; }

 private:
  struct IdHash {
    std::size_t operator()(const FileId& id) const {
      return static_cast<std::size_t>(id.ino * 0x9E3779B97F4A7C15u ^ id.dev);
    }
  };

  bool in_split_ = false;
  FileId input_id_;
  PString input_name_;
  std::vector<Copy> copies_;
  std::unordered_map<FileId, std::size_t, IdHash> index_;
};
