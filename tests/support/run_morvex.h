// Runs the real morvex binary in a directory, without a terminal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct RunOptions {
  std::vector<std::string> args = {};
  std::filesystem::path cwd = {};
  std::vector<std::string> env = {};  // extra "NAME=value" entries
  long long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
  // When set, standard output and error go to this file (on a terminal run).
  std::filesystem::path output_file = {};
  // When not negative, `signal` is sent this many microseconds after start.
  long long signal_after_us = -1;
  int signal = 9;
  // When set, GNU time writes the program's peak memory in KiB here.
  std::filesystem::path rss_file = {};
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;  // what it wrote to standard output
  std::string err;  // and to standard error
};

// The path of the binary under test.
std::string MorvexBinary();

// Runs it to its end in a new session, so that it has no controlling terminal.
RunResult RunMorvex(const RunOptions& options);
