/*
 * Defines the split's shared variables and moves a BagSplit into and out of them.
 */
#include "splitter/split_state.h"

std::uint8_t BagBuffer[kBagBufferSize];
std::uint16_t BufferLength = 0;
std::uint16_t MessageLength = 0;
FileOffset Consumed = 0;
FileOffset CountedEnd = -1;
bool CountConfirmed = false;
bool EndsAtBagEnd = false;
bool CountPastEnd = false;
FileHandle InHandle = -1;
UnpackedBag Unpacked;
FileId InFileId;
PString InFileName;
BagWatch InWatch;
ArticleLook LastArticle;

PString OutName;
std::int16_t MaxNameLen = 1;

void LoadSplit(const BagSplit& bag) {
  InHandle = bag.handle;
  InFileId = bag.id;
  InFileName = bag.name;
  Consumed = bag.split;
  InWatch = bag.watch;
  // Closed first, because the reset below overwrites the handle.
  if (Unpacked.file != -1) FileClose(Unpacked.file);
  Unpacked = UnpackedBag();
  LastArticle.head_length = 0;
}

BagSplit TakeSplit(bool left) {
  // Copies InHandle before it is cleared below, so the open handle passes on in the returned
  // BagSplit.
  BagSplit bag{InWatch, InFileId, InFileName, Consumed, InHandle, left};
  InHandle = -1;
  return bag;
}
