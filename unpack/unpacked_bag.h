// A packed bag (unpack/packed_form.h) is split as if its unpacked content had
// been the bag. Its content is unpacked first, whole, into a file without a
// name in the current directory, on the file system of the output bags, and
// that file is split like any bag, so that byte counts can be confirmed
// anywhere in it and memory stays the same for any size. The packed bag
// itself stays open and locked as the input bag that is held and erased; its
// split ends at the end of its packed stream.
#pragma once

// Looks at the input bag from Consumed on. When it holds a packed stream
// there, unpacks it and makes the unpacked file the input (InHandle) with
// Consumed at 0, until FinishUnpackedBag; otherwise does nothing. A break
// that comes while it unpacks ends the run as between two articles.
// False when the content can't be had whole, before any article of it is
// split: the bag can't be read, the stream is damaged or cut short inside a
// gzip member, a batch line is followed by no known stream, the content has
// no byte at all, or the file system is full or would fall under its reserve
// (unpack/spool_reserve.h). The bag is then the input as before.
[[nodiscard]] bool UnpackInputBag();

// After the unpacked file has been split to its end: closes it and makes the
// packed bag the input again, with Consumed at the end of its packed stream.
// Does nothing when the input is not unpacked.
void FinishUnpackedBag();

// True while the input is an unpacked file (between UnpackInputBag and
// FinishUnpackedBag).
bool InputUnpacked();

// True when the input is unpacked and the article in BagBuffer carries a
// byte count that runs past the end of the unpacked content. A `compress`
// stream cut short shows only there, so such an article is taken for a cut
// stream, never for a count to ignore.
bool CountRunsPastUnpackedEnd();
