/*
 * Cleans one line of text and sends it to syslog, or to a datagram socket when the environment
 * names one. The text is cut and masked and the level mapped before the way out is chosen, so both
 * ways carry the same line and severity. That choice is made at the first call and holds for the
 * process.
 */
#include "platform/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The longest text of a line; a longer one is cut.
constexpr std::size_t kMostText = 1024;

int Priority(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return LOG_INFO;
    case LogLevel::kNotice:
      return LOG_NOTICE;
    case LogLevel::kWarning:
      return LOG_WARNING;
    case LogLevel::kError:
      return LOG_ERR;
  }
  return LOG_INFO;
}

std::string Printable(std::string_view text) {
  std::string line(text.substr(0, kMostText));
  for (char& c : line) {
    auto b = static_cast<unsigned char>(c);
    // Compared as unsigned, so that bytes from 128 up, such as those of UTF-8 letters, pass
    // unchanged even where char is signed.
    if (b < 32 || b == 127) c = '?';
  }
  return line;
}

// The datagram to the test's socket, as a syslog daemon receives it.
void SendToSocket(const char* path, int priority, const std::string& text) {
  struct sockaddr_un to = {};
  to.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof to.sun_path) return;
  std::memcpy(to.sun_path, path, std::strlen(path) + 1);
  char stamp[32] = "";
  time_t now = time(nullptr);
  struct tm local = {};
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  char head[96];
  // Facility and severity fill separate bits, so OR joins them: LOG_NEWS (56) with LOG_ERR (3)
  // gives <59>.
  std::snprintf(head, sizeof head, "<%d>%s morvex[%ld]: ", LOG_NEWS | priority, stamp,
                static_cast<long>(getpid()));
  std::string datagram = head + text;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
         reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
  close(fd);
}

}  // namespace

void SystemLog(LogLevel level, std::string_view text) {
  const std::string line = Printable(text);
  const int priority = Priority(level);
  static const char* const kTestSocket = std::getenv("MORVEX_SYSLOG_SOCKET");
  if (kTestSocket != nullptr && kTestSocket[0] != 0) {
    SendToSocket(kTestSocket, priority, line);
    return;
  }
  static const bool kOpened = (openlog("morvex", LOG_PID, LOG_NEWS), true);
  (void)kOpened;
  // The text goes in as an argument, so a percent sign in it is never read as a format.
  syslog(priority, "%s", line.c_str());
}
