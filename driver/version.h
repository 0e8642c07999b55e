// `morvex --version`.
#pragma once

// Writes "Morvex" and the version, and a line end, to standard output; gives
// the exit code: 0, or 1 when the line could not be written.
int WriteVersion();
