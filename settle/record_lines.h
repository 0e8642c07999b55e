// The lines of a settle record, and their reading. Each line is a letter,
// fields in decimal (names in hexadecimal, so that any byte may stand in a
// name) and the CRC-32 of all that, so that a line which a power loss left
// half written, or as zeros, is known for what it is and skipped.
//
//   B <sec> <nsec>    a section begins at that time of day: appends to
//                     output bags follow. The O lines after it list the
//                     output bags there were then.
//   O <file> <length> <name>  the output bag <name>.Bag, the file <file>,
//                     was <length> bytes long before this run's first
//                     append of the section to it (or when the section
//                     began)
//   W <file>          the run is about to append to the output bag <file>
//                     for the first time in the section
//   I <file> <split> <erase> <name> [<start> <digest>]  the input bag
//                     <name> (file <file>) has had <split> bytes split;
//                     <erase> 1 when it is to be erased, 0 when its split
//                     goes on (or it waits for a later run that splits only
//                     what was added). <digest> is the XXH3 of its bytes from
//                     <start> to <split>: a later run erases it, or splits
//                     only what was added, only while it still holds them
//                     (not when a program rewrote it under its name)
//   D                 done: every byte appended in the section is on stable
//                     storage, and the inputs named since the B are erased
//   C <file> <start> <end>  appended by another run: the bytes from <start>
//                     to <end> of the output bag <file> are that run's
//
// <file> is a file's identity: device, inode, birth time (a flag, seconds,
// nanoseconds) and generation (a flag and the value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"

struct RecordedOutput {
  FileIdentity file;
  FileOffset length = 0;
  std::string name;  // the output bag's base name
};

// The digest of an input's bytes that were split, from `start` to the split.
struct InputDigest {
  bool known = false;
  FileOffset start = 0;
  std::uint64_t value = 0;
};

struct RecordedInput {
  FileIdentity file;
  FileOffset split = 0;
  bool erase = false;
  std::string name;  // as the run named it, from the current directory
  InputDigest digest;
};

struct RecordedClaim {
  FileId id;
  FileOffset start = 0;
  FileOffset end = 0;
};

struct RecordSection {
  bool done = false;
  FileTime begun;  // when it began, by the time of day
  std::vector<RecordedOutput> outputs;
  std::vector<FileId> written;
  std::vector<RecordedInput> inputs;
};

struct Record {
  std::vector<RecordSection> sections;
  std::vector<RecordedClaim> claims;
};

std::string BeginLine(const FileTime& now);
std::string WrittenLine(const FileIdentity& file);
std::string OutputLine(const FileIdentity& file, FileOffset length, std::string_view name);
std::string InputLine(const FileIdentity& file, FileOffset split, bool erase, std::string_view name,
                      const InputDigest& digest = {});
std::string DoneLine();
std::string ClaimLine(const FileId& id, FileOffset start, FileOffset end);

// Reads a record; lines that fail their check are left out.
Record ParseRecord(std::string_view text);
