#include "filehandle/file_digest.h"

#include <cstring>

// On x86-64 the library picks the widest vector unit the processor has
// (AVX2, AVX-512) at run time; its plain entry points use SSE2 only, at a
// third of the speed. The digests are the same either way.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

namespace {

constexpr std::uint16_t kBlock = 65535;
std::uint8_t ReadBack[kBlock];

}  // namespace

void DigestStart(BagDigest* digest, FileOffset start) {
  XXH3_64bits_reset(&digest->state);
  digest->start = start;
  digest->length = 0;
}

void DigestAdd(BagDigest* digest, const void* bytes, std::size_t count) {
  XXH3_64bits_update(&digest->state, bytes, count);
  digest->length += static_cast<FileOffset>(count);
}

std::uint64_t DigestValue(const BagDigest& digest) { return XXH3_64bits_digest(&digest.state); }

bool FileDigestOf(FileHandle handle, FileOffset start, FileOffset length, BagDigest* digest) {
  if (start < 0 || length < 0) return false;
  DigestStart(digest, start);
  while (digest->length < length) {
    FileOffset left = length - digest->length;
    auto want = static_cast<std::uint16_t>(left < kBlock ? left : kBlock);
    std::int32_t got = FileReadAt(handle, digest->start + digest->length, ReadBack, want);
    if (got != want) return false;  // shorter now, or unreadable
    DigestAdd(digest, ReadBack, static_cast<std::size_t>(got));
  }
  return true;
}

bool FileHoldsDigested(FileHandle handle, const BagDigest& digest) {
  BagDigest again;
  return FileDigestOf(handle, digest.start, digest.length, &again) &&
         DigestValue(again) == DigestValue(digest);
}

bool FileHoldsBytes(FileHandle handle, FileOffset offset, const void* bytes, std::uint16_t count) {
  return FileReadAt(handle, offset, ReadBack, count) == count &&
         std::memcmp(ReadBack, bytes, count) == 0;
}
