// Runs the real morvex binary in a directory, without a terminal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct RunOptions {
  std::vector<std::string> args = {};
  std::filesystem::path cwd = {};
  std::vector<std::string> env = {};  // extra "NAME=value" entries
  long long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
  // When not negative, RLIMIT_NOFILE (soft and hard, as `ulimit -n` sets
  // them), and every descriptor above the standard streams is closed, as a
  // login shell leaves them (the pause channel's end excepted).
  long long open_files_limit = -1;
  // When set, standard output and error go to this file (on a terminal run).
  std::filesystem::path output_file = {};
  // When not negative, `signal` is sent this many microseconds after start.
  long long signal_after_us = -1;
  int signal = 9;
  // When set, GNU time writes the program's peak memory in KiB here.
  std::filesystem::path rss_file = {};
  // When not empty, the program stops before these calls (counted from 1,
  // ascending) of `pause_point` until the runner's pause callback returns:
  // "article" is the first read of each article, counted over all bags;
  // "flock" each lock taken or tried; "open" each open of a path ending in
  // the MORVEX_PAUSE_PATH of `env` (of any path without it); anything else
  // is a libfiu point
  // (tests/fault/pause_at.c).
  std::vector<int> pause_at = {};
  std::string pause_point = "article";
  // When set, the calls of `pause_point` are counted into this file.
  std::filesystem::path pause_count_file = {};
  // When set, `sh -c` runs this shell command instead of the binary, with
  // $MORVEX naming the binary and the arguments as "$@".
  std::string shell = {};
  // Standard streams (0, 1, 2) that are closed when the run starts.
  std::vector<int> closed_streams = {};
  // On a terminal (PtyScreen): the run is a job of its own in the
  // terminal's foreground, under a parent that leads the session and does
  // nothing else, as under a job-control shell that stays quiet. A stop
  // signal then stops the run (in a session of its own it would be
  // discarded, as for any process group that no shell looks after).
  bool as_job = false;
  // "-v" in front of the arguments: a run without a terminal reports on
  // standard error (without it, it is quiet).
  bool verbose = true;
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;  // what it wrote to standard output
  std::string err;  // and to standard error
  int pauses = 0;   // how many of the pauses asked for the program reached
};

// The path of the binary under test.
std::string MorvexBinary();

// A shell word that stands for `text` exactly.
std::string ShellQuote(const std::string& text);

// Runs it to its end in a new session, so that it has no controlling terminal.
// `on_pause` is called at each pause with the paused process and the pause's
// number (from 1); the program goes on when it returns.
RunResult RunMorvex(const RunOptions& options,
                    const std::function<void(pid_t pid, int pause)>& on_pause = {});
