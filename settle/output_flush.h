// The output bags written to since the last flush, each kept open through a
// descriptor of the very file that took the articles, so that they can be
// brought to stable storage before the input bags are erased, wherever
// another program has moved them meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "settle/settle_system.h"

class OutputFlush {
 public:
  // cppcheck-suppress uninitMemberVar ; the flush's arrays are filled before use
  explicit OutputFlush(SettleSystem& system) : system_(system) {}
  OutputFlush(const OutputFlush&) = delete;
  OutputFlush& operator=(const OutputFlush&) = delete;

  // How many output bags may be kept open at once (1 to kMostBags).
  void SetLimit(int bags);

  enum class Kept { kNow, kAlready, kFull };
  // Notes that an article was written to `out`, the output bag whose base
  // name is `out_name` and whose identity is `id`. kNow: the table keeps
  // `out` open for the flush and has let go of its lock; kAlready: it holds
  // that file already, and the caller closes `out`; kFull: it can keep no
  // more before a flush, and nothing was done. With `beyond_limit` a bag is
  // kept however many are (one already open needs no handle more).
  Kept Keep(FileHandle out, const FileId& id, const PString& out_name, bool beyond_limit = false);

  // Starts the writing of every kept bag, then flushes them all at once and
  // the current directory, closes them and forgets them. False when a flush
  // failed: `failed` then names that bag (its base name, the first in the
  // table's order that failed; for the directory, the last bag in the
  // table's order, which is not the order they were kept in), the bags stay
  // open, and failed() is true from then on.
  bool Flush(PString* failed);

  bool failed() const { return failed_; }
  int kept() const { return used_; }

  static constexpr int kMostBags = 2048;

 private:
  // An output base name has at most 8 characters. The table is fixed; when
  // it holds as many bags as allowed they are flushed early, which is never
  // wrong, only sooner.
  static constexpr std::size_t kMaxNameBytes = 8;
  static constexpr std::size_t kSlots = 4096;  // a power of two, for the probe

  struct Slot {
    FileId id;
    FileHandle fd = -1;  // -1: free
    std::uint8_t len = 0;
    char name[kMaxNameBytes] = {};
    std::string_view view() const { return {name, len}; }
  };

  SettleSystem& system_;
  // Made at the first bag kept: a run that keeps none does not write it.
  std::unique_ptr<Slot[]> table_;
  // The kept bags in table order, for the flush of all at once; filled by
  // each flush before it reads them (left uninitialised: an instance for the
  // whole run is not then written over at start-up).
  const Slot* flushing_[kMostBags + 1];
  FileHandle handles_[kMostBags + 1];
  bool flush_failed_[kMostBags + 1];
  int used_ = 0;
  int limit_ = kMostBags;
  bool failed_ = false;
};
