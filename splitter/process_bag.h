// Splits one input bag, article by article, into the output bags.
#pragma once

#include "filehandle/file_handle.h"

// Splits the input bag InFileName completely, brings the output bags it wrote
// to onto stable storage and closes it. Does not return on failure.
void ProcessBag();

// The steps of ProcessBag.
void OpenInputBag();
void SplitMessage();
void WriteChunk(FileHandle out);
void WriteMessage(FileHandle out);
