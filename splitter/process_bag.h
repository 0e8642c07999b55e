// Splits one input bag, article by article, into the output bags.
#pragma once

#include "filehandle/file_handle.h"

// Splits the input bag InFileName completely and leaves it open in InHandle,
// held (locked) until the driver erases it. Does not return on failure.
// False when the bag is left for a later run because another program writes
// to it (see splitter/bag_writers.h); InHandle is then still open when the
// split had begun, -1 when it had not.
bool ProcessBag();

// Splits what the open input bag InHandle holds beyond Consumed (articles
// added since its split ended) and ends the row of dots. False as for
// ProcessBag.
bool ContinueBag();

// The steps of ProcessBag. SplitMessage gives false when the article in hand
// is to be read again once the bag's writer is gone.
bool OpenInputBag();
bool SplitMessage();
void WriteChunk(FileHandle out);
void WriteMessage(FileHandle out);
