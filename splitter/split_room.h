// What the splitter asks of the room where split bags wait for their settle:
// it notes what a split copies, keeps output bags open for their flush and
// settles a waiting bag that an article's output bag names. The driver wires
// the program's room in before the first split.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"

struct SplitRoom {
  virtual ~SplitRoom() = default;
  // A split of the input bag `id`, shown as `name`, begins, or has reached
  // the bag's end.
  virtual void SplitBegins(const FileId& id, const PString& name) = 0;
  virtual void SplitEnds() = 0;
  // The split is left for a later run: what it gave is taken back from the
  // output bags, where no one appended after it.
  virtual void SplitLeft() = 0;
  // Before an append to the output bag `out` (`id`, base name `out_name`),
  // locked and `length` bytes long. False when the append must not be made
  // (errno tells why).
  virtual bool BeforeAppend(FileHandle out, const FileId& id, const PString& out_name,
                            FileOffset length) = 0;
  // An article was written whole to `out`, the output bag `out_name` + ".Bag"
  // (`id`), from offset `before` to `after`. True when the room keeps `out`
  // open for the flush (its lock let go); false when the caller closes it.
  virtual bool KeepOutput(FileHandle out, const FileId& id, const PString& out_name,
                          FileOffset before, FileOffset after) = 0;
  // `out` was cut back after a failed write (`cut` false: the cut failed).
  virtual void KeepCutBack(FileHandle out, const FileId& id, const PString& out_name, bool cut) = 0;
  // The output bag `name` names a bag that waits for its settle: true when
  // it is settled and gone, and the output bag can be made anew.
  virtual bool SettleWaitingBag(const PString& name) = 0;
  // The file `id` is a bag that waits for its settle: this run holds it.
  virtual bool Holds(const FileId& id) = 0;
};

void SetSplitRoom(SplitRoom* room);
// The room wired in.
SplitRoom& Room();
