// Splits one input bag, article by article, into the output bags.
#pragma once

#include "filehandle/file_handle.h"

// Splits the input bag InFileName completely and leaves it open in InHandle,
// held (locked) until the driver erases it. False, with InHandle -1, when
// another open holds the bag: it is left to its holder. Does not return on
// any other failure.
bool ProcessBag();

// Splits what the open input bag InHandle holds beyond Consumed (articles
// added since its split ended) and ends the row of dots.
void ContinueBag();

// The steps of ProcessBag.
bool OpenInputBag();
void SplitMessage();
void WriteChunk(FileHandle out);
void WriteMessage(FileHandle out);
