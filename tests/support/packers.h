// Packs bags as a feeder does, with the system's own tools.
#pragma once

#include <string>

// Runs `command` (a shell pipeline such as "gzip -c -n") on `input`; gives
// its standard output. Throws when the command fails.
std::string PackWith(const std::string& command, const std::string& input);

// `input` packed by gzip behind a "#! gunbatch" line, as a feeder sends it.
std::string Gunbatch(const std::string& input);
