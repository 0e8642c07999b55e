#include "unpack/archive_library.h"

#include <dlfcn.h>

namespace {

// The soname of the interface that archive.h describes.
constexpr const char* kSoname = "libarchive.so.13";

template <typename F>
bool Find(void* lib, const char* name, F* entry) {
  void* found = dlsym(lib, name);
  *entry = reinterpret_cast<F>(found);
  return found != nullptr;
}

bool Load(ArchiveLibrary* a) {
  void* lib = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  return Find(lib, "archive_read_new", &a->read_new) &&
         Find(lib, "archive_read_support_filter_compress", &a->read_support_filter_compress) &&
         Find(lib, "archive_read_support_filter_bzip2", &a->read_support_filter_bzip2) &&
         Find(lib, "archive_read_support_filter_xz", &a->read_support_filter_xz) &&
         Find(lib, "archive_read_support_format_raw", &a->read_support_format_raw) &&
         Find(lib, "archive_read_open", &a->read_open) &&
         Find(lib, "archive_read_next_header", &a->read_next_header) &&
         Find(lib, "archive_read_data", &a->read_data) &&
         Find(lib, "archive_filter_code", &a->filter_code) &&
         Find(lib, "archive_filter_bytes", &a->filter_bytes) &&
         Find(lib, "archive_set_error", &a->set_error) &&
         Find(lib, "archive_read_free", &a->read_free);
}

}  // namespace

const ArchiveLibrary* LoadArchiveLibrary() {
  static ArchiveLibrary library;
  // Initialised once, even with concurrent first callers.
  static const bool kLoaded = Load(&library);
  return kLoaded ? &library : nullptr;
}
