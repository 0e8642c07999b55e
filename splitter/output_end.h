// Where an output bag's last whole article ends. A kill or a power loss in
// the middle of an article's write leaves the bag ending inside that
// article; appending after it would bury a cut article in the middle of the
// bag, where a reader that trusts the byte counts misframes it and the
// article after it. So before a run appends to a bag whose end it did not
// write itself, it asks here how long the bag must be to end on a whole
// article, and cuts it back to that.
//
// The decision rests on the byte counts of the marker lines ("#! rnews N").
// An article is known to start where the count of the article before it
// ends exactly on its marker (or at the bag's first byte, or where this run's
// own appends ended). Known starts that lie inside the counted bytes of an
// earlier known start are markers quoted in that article's text and start
// nothing. The last known start is the bag's last article. It is cut when its
// count promises more bytes than the bag holds, or when its marker line has
// no line end yet, and the bag ends where a write can stop: on a multiple of
// 4096 bytes (a write that a kill or a power loss broke off ends on a page
// of the file) or a whole number of 32000-byte chunks after the article's
// start (the chunks are written one by one). A count that promises too much
// and ends anywhere else was wrong from the start (a hand-made bag), and
// the article is whole as it stands. A last article without a count, one
// whose count promises too few bytes, or a tail in which no count points at
// a marker is left as it is: nothing tells a cut article from a short one.
#pragma once

#include <cstdint>
#include <functional>

#include "filehandle/file_handle.h"

// Reads up to `count` bytes at `offset` into `buffer`, as FileReadAt does:
// fewer only at the end of the file, -1 when the read failed.
using ReadAtFn = std::function<std::int32_t(FileOffset offset, void* buffer, std::uint16_t count)>;

// The look reads the bag's last kFirstLook bytes, and doubles that, up to
// kMostLook, while they hold no known start that decides. A bag whose last
// article is not decided within kMostLook bytes (a last article, or the one
// before it, that long) is left as it is.
constexpr std::int32_t kFirstLook = 32768;
constexpr std::int32_t kMostLook = 4 << 20;

// The length at which a bag of `size` bytes ends on a whole article: `size`
// when it does, or when nothing tells; the start of a cut last article
// otherwise; -1 when a read failed. `start` is an offset at which an article
// is known to start (the end of this run's own last append), or -1.
FileOffset WholeArticleEnd(FileOffset size, FileOffset start, const ReadAtFn& read,
                           std::int32_t first = kFirstLook, std::int32_t most = kMostLook);
