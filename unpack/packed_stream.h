// Reading a packed stream (unpack/packed_form.h) from an open bag, from its
// position to its end, with constant memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filehandle/file_handle.h"

// Takes the next piece of the unpacked content; false when it could not be
// kept, which ends the unpacking.
using UnpackSink = bool (*)(const std::uint8_t* data, std::size_t length);

// The block in which packed bytes are read and unpacked bytes handed on. It
// fits a file-handle read, and a read of it is never taken for the first
// read of an article (32768 bytes).
constexpr std::uint16_t kUnpackBlock = 61440;

// Unpacks the gzip stream (one member or several one after another) that
// stands in `in` from its position on, handing its content to `sink` as it
// comes. Gives the number of bytes read from `in`: all of them up to its end.
// -1 when the bag can't be read, the stream is damaged (a checksum or length
// that does not match), it ends inside a member, bytes follow it that begin
// no further member, or `sink` refused a piece.
FileOffset Gunzip(FileHandle in, UnpackSink sink);

// The same for a `compress` stream. The format carries no checksum or length:
// a damaged code is found, but a stream cut short ends where it was cut, and
// bytes after its end are read as codes.
FileOffset Uncompress(FileHandle in, UnpackSink sink);

// The same for a `bzip2` stream and an `xz` stream (each one stream or
// several one after another), whose blocks carry checksums.
FileOffset Bunzip2(FileHandle in, UnpackSink sink);
FileOffset Unxz(FileHandle in, UnpackSink sink);

// On a failure of these: errno tells why (that of the read or write that
// failed, EBADMSG for a damaged stream).
