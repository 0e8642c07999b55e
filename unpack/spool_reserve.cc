/*
 * Checks the space a write would leave free against a reserve scaled to the file system's total
 * size.
 */
#include "unpack/spool_reserve.h"

#include "filehandle/scratch_file.h"

namespace {

constexpr FileOffset kLeastReserve = FileOffset{64} << 20;

}  // namespace

FileOffset SpoolReserve(FileOffset size) {
  FileOffset share = size / 20;
  // The floor decides below 1280 MiB, where a twentieth is under 64 MiB.
  return share > kLeastReserve ? share : kLeastReserve;
}

bool RoomInSpool(FileHandle file, FileOffset length) {
  FileOffset available = 0, size = 0;
  if (!FileSystemSpace(file, &available, &size)) return false;
  return available - length >= SpoolReserve(size);
}
