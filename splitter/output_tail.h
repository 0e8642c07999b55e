// The ends that this run left on its output bags, and the mend of an end it
// did not leave: before the run appends to a bag for the first time, or
// after someone else has written to it (its size is not what the run left),
// the bag must end on a whole article (splitter/output_end.h). Appends to a
// bag whose end is the run's own cost no look at all.
#pragma once

#include "filehandle/file_handle.h"

enum class EndMend {
  kWhole,       // the bag ends (now) on a whole article
  kReadFailed,  // its last bytes could not be read
  kCutFailed,   // a cut article could not be cut off
};

// Called with the output bag `out` (identity `id`) open, locked and
// positioned at its end, `*length`. When that end is not the one this run
// left, makes sure that the bag ends on a whole article, cutting a cut last
// article off; `*length` and the position are then where the bag ends.
EndMend MendOutputEnd(FileHandle out, const FileId& id, FileOffset* length);

// Notes that this run has left the bag `id` ending at `end`, after a whole
// article.
void NoteOutputEnd(const FileId& id, FileOffset end);
