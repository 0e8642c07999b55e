/*
 * Receives log datagrams on a Unix socket inside a scratch directory and splits each into priority
 * and text. The constructor binds the socket, so it must run before the program that gets Env()
 * starts. Datagrams then queue in the socket until Take() drains them.
 */
#include "tests/support/syslog_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <stdexcept>

SyslogListener::SyslogListener() : path_((dir_ / "log").string()) {
  chmod(dir_.path().c_str(), 0755);
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct sockaddr_un at = {};
  at.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the copy includes the closing NUL.
  if (fd_ < 0 || path_.size() >= sizeof at.sun_path) throw std::runtime_error("no log socket");
  std::memcpy(at.sun_path, path_.c_str(), path_.size() + 1);
  if (bind(fd_, reinterpret_cast<const struct sockaddr*>(&at), sizeof at) != 0) {
    throw std::runtime_error("can't bind the log socket");
  }
  chmod(path_.c_str(), 0666);
}

SyslogListener::~SyslogListener() {
  if (fd_ >= 0) close(fd_);
}

std::string SyslogListener::Env() const { return "MORVEX_SYSLOG_SOCKET=" + path_; }

std::vector<LogLine> SyslogListener::Take() {
  static const std::regex kHeader(
      R"(<(\d+)>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d morvex\[\d+\]: ([\s\S]*))");
  std::vector<LogLine> lines;
  char buf[4096];
  // The socket is non-blocking, so recv gives -1 once the queue is empty; an empty datagram gives
  // 0 and still counts as a line.
  for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) >= 0;) {
    std::string datagram(buf, static_cast<std::size_t>(n));
    std::smatch m;
    LogLine line;
    // A header starting "<62>" gives priority 62, which is kNewsInfo (7 * 8 + 6).
    if (std::regex_match(datagram, m, kHeader)) {
      line.priority = std::stoi(m[1]);
      line.text = m[2];
    } else {
      line.text = datagram;
    }
    lines.push_back(line);
  }
  return lines;
}
