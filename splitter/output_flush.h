// The output bags written to since the last flush, each kept open through a
// descriptor of the very file that took the articles, so that they can be
// brought to stable storage before the input bags are erased, wherever
// another program has moved them meanwhile.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"

// Notes that an article was written to `out`, the output bag OutName + ".Bag"
// whose identity is `id`. Gives true when the table keeps `out` open for the
// flush (its lock let go); false when it already holds that file, and the
// caller closes `out` as usual.
bool KeepOutputBag(FileHandle out, const FileId& id, const PString& out_name);

// Flushes every kept output bag and the current directory, then closes them
// and forgets them. Ends the run on the first flush that fails, naming that
// bag.
void FlushOutputBags();

// True once a flush has failed: nothing may be erased after that.
bool OutputFlushFailed();

// How many output bags may be kept open at once; more start a flush early.
void SetOutputBagLimit(int bags);
