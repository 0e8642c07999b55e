// A pipe that collects what a piece of the console writes to its descriptor,
// for unit tests that look at the bytes sent.
#pragma once

#include <string>

class PipeCapture {
 public:
  PipeCapture();
  ~PipeCapture();
  PipeCapture(const PipeCapture&) = delete;
  PipeCapture& operator=(const PipeCapture&) = delete;

  // The end to write to.
  int fd() const { return fds_[1]; }
  // What was written since the last call (the pipe holds up to 64 KiB).
  std::string Take();

 private:
  int fds_[2];
};
