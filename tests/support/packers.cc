/*
 * Packs text by running a shell command between two files in a scratch directory, and puts the
 * gunbatch line before gzip's output.
 */
#include "tests/support/packers.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/support/temp_dir.h"

std::string PackWith(const std::string& command, const std::string& input) {
  TempDir scratch;
  scratch.Write("in", input);
  std::string line =
      command + " <'" + (scratch / "in").string() + "' >'" + (scratch / "out").string() + "'";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return scratch.Read("out");
}

std::string Gunbatch(const std::string& input) {
  // -n keeps name and time out of the gzip header.
  return "#! gunbatch\n" + PackWith("gzip -c -n", input);
}
