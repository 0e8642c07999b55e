#pragma once

// Shows how to call the program and ends it with exit code 2. A run whose
// window is shown nowhere writes the usage text to standard error as well.
[[noreturn]] void ShowUsage();

// `morvex --help`: the usage text and the options as plain lines on
// standard output. Gives the exit code: 0, or 1 when it could not be written.
int WriteHelp();
