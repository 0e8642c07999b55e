// How long a test waits for a program to show or do what it must.
#pragma once

// Far longer than anything here takes on a busy machine, and short enough
// that a program that hangs fails its test in seconds.
constexpr int kPatienceSeconds = 30;
