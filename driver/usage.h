#pragma once

// Shows how to call the program and ends it with exit code 2.
[[noreturn]] void ShowUsage();
