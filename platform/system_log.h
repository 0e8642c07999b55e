// The system log: lines for the news administrator under the news facility,
// tagged "morvex" with the process id, as the news server's own tools log.
//
// A test hands the program a datagram socket of its own by its path in
// MORVEX_SYSLOG_SOCKET (read for nothing else): the lines then go there as
// syslog datagrams (RFC 3164: "<priority>timestamp morvex[pid]: text"), and
// never to the system's log.
#pragma once

#include <string_view>

enum class LogLevel { kInfo, kNotice, kWarning, kError };

// Logs one line. Bytes that would end or disturb a log line (control bytes)
// are shown as '?'. Never fails and never ends the program: a log that
// can't be written loses the line.
void SystemLog(LogLevel level, std::string_view text);
