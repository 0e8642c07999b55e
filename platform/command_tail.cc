#include "platform/command_tail.h"

#include <string_view>

namespace {

int TailArgc = 0;
const char* const* TailArgv = nullptr;

// Walks the tail byte by byte as if the arguments were joined by blanks.
class TailCursor {
 public:
  bool Done() const { return arg_ >= TailArgc; }
  // The current byte; the virtual blank between two arguments reads as ' '.
  unsigned char Peek() const {
    unsigned char c = static_cast<unsigned char>(TailArgv[arg_][off_]);
    return c == 0 ? ' ' : c;
  }
  void Next() {
    if (TailArgv[arg_][off_] == 0) {
      ++arg_;
      off_ = 0;
    } else {
      ++off_;
    }
  }

 private:
  int arg_ = 1;
  int off_ = 0;
};

}  // namespace

void SetCommandTail(int argc, const char* const* argv) {
  TailArgc = argc;
  TailArgv = argv;
}

PString CommandArgument(std::uint16_t n, bool* whole) {
  PString result;
  if (whole != nullptr) *whole = true;
  if (n == 0 || TailArgv == nullptr) return result;
  TailCursor cur;
  std::uint16_t index = 0;
  while (!cur.Done()) {
    while (!cur.Done() && cur.Peek() <= 32) cur.Next();
    if (cur.Done()) break;
    ++index;
    std::size_t length = 0;
    while (!cur.Done() && cur.Peek() > 32) {
      if (index == n) {
        if (length < PString::kMax) result.Append(static_cast<char>(cur.Peek()));
        ++length;
      }
      cur.Next();
    }
    if (index == n) {
      if (whole != nullptr) *whole = length <= PString::kMax;
      break;
    }
  }
  return result;
}
