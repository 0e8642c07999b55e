// A syslog daemon's socket of a test's own: the program sends its log lines
// there (MORVEX_SYSLOG_SOCKET) instead of to the system's log.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct LogLine {
  int priority = -1;  // facility * 8 + severity; -1 when the header is not RFC 3164's
  std::string text;   // after "morvex[<pid>]: "
};

class SyslogListener {
 public:
  // Binds the socket, writable by all (a run as nobody logs there too).
  SyslogListener();
  ~SyslogListener();
  SyslogListener(const SyslogListener&) = delete;
  SyslogListener& operator=(const SyslogListener&) = delete;

  // The environment entry that hands the socket to the program.
  std::string Env() const;
  // The lines received since the last call, in order.
  std::vector<LogLine> Take();

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// The news facility's priorities.
constexpr int kNewsInfo = 7 * 8 + 6;
constexpr int kNewsNotice = 7 * 8 + 5;
constexpr int kNewsWarning = 7 * 8 + 4;
constexpr int kNewsError = 7 * 8 + 3;
