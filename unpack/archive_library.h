// libarchive, loaded when the first stream it unpacks is met rather than at
// the program's start: with what it links in (libxml2, ICU, nettle and
// more) it would add about 2 ms to every run, and most runs meet no such
// stream.
#pragma once

#include <archive.h>
#include <archive_entry.h>

// The entry points that unpacking a `compress`, `bzip2` or `xz` stream uses.
struct ArchiveLibrary {
  struct archive* (*read_new)();
  int (*read_support_filter_compress)(struct archive*);
  int (*read_support_filter_bzip2)(struct archive*);
  int (*read_support_filter_xz)(struct archive*);
  int (*read_support_format_raw)(struct archive*);
  int (*read_open)(struct archive*, void*, archive_open_callback*, archive_read_callback*,
                   archive_close_callback*);
  int (*read_next_header)(struct archive*, struct archive_entry**);
  la_ssize_t (*read_data)(struct archive*, void*, size_t);
  int (*filter_code)(struct archive*, int);
  la_int64_t (*filter_bytes)(struct archive*, int);
  void (*set_error)(struct archive*, int, const char*, ...);
  int (*read_free)(struct archive*);
};

// The library, loaded on the first call; null when it can't be loaded (it
// is not installed: the package depends on it), and those streams then
// can't be read.
const ArchiveLibrary* LoadArchiveLibrary();
