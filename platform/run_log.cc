/*
 * Keeps the run's counts in file-level variables and turns its events into system log lines.
 * Articles are tallied for the split in hand first and join the run's totals only once that split
 * is kept; taking it back or a fatal error discards them. Bags left, held or not erased are logged
 * as they occur and counted again in the closing line, which needs LogRunBegins to have been
 * called.
 */
#include "platform/run_log.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/system_log.h"

namespace {

bool Begun = false;
bool Ended = false;
PString InHand;

long BagsSplit = 0;
std::int64_t Articles = 0, Bytes = 0;
// What the split in hand gave so far: counted once the split is kept.
std::int64_t SplitArticles = 0, SplitBytes = 0;
long Left = 0, Held = 0, NotErased = 0;
// Once set it stays set, so the closing line is a notice even with exit code 0.
bool Failed = false;
std::vector<std::string> NotErasedNames;

std::string Text(const PString& s) { return std::string(s.view()); }

// "1 bag", "2 bags".
std::string Count(std::int64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// "<bag>: " for the bag in hand; empty when there is none.
std::string InHandPrefix() { return InHand.empty() ? "" : Text(InHand) + ": "; }

void DropTally() {
  SplitArticles = 0;
  SplitBytes = 0;
}

}  // namespace

void LogRunBegins() { Begun = true; }

void LogRunEnds(int exit_code) {
  if (!Begun || Ended) return;
  Ended = true;
  // Codes other than 0 and 1 all read as broken off, 2 as well as 255.
  const char* how = exit_code == 0   ? "run done"
                    : exit_code == 1 ? "run ended by an error"
                                     : "run broken off";
  std::string line = std::string(how) + ", exit " + std::to_string(exit_code) + ": " +
                     Count(BagsSplit, "bag") + " split, " + Count(Articles, "article") + ", " +
                     Count(Bytes, "byte") + "; left: " + std::to_string(Left) + " being written, " +
                     std::to_string(Held) + " held by another run or writer, " +
                     std::to_string(NotErased) + " not erased";
  SystemLog(exit_code == 0 && !Failed ? LogLevel::kInfo : LogLevel::kNotice, line);
}

void LogBagInHand(const PString& name) { InHand = name; }

PString BagInHand() { return InHand; }

void LogArticleSplit(std::int64_t bytes) {
  ++SplitArticles;
  SplitBytes += bytes;
}

// With 10 articles in the run and 3 in the split, Articles becomes 13 and the tally 0, so a
// repeated call adds nothing.
void LogSplitKept() {
  Articles += SplitArticles;
  Bytes += SplitBytes;
  DropTally();
  InHand = PString();
}

void LogSplitTakenBack() { DropTally(); }

void LogBagSplit() { ++BagsSplit; }

// Leaves the split's tally alone: LogSplitTakenBack has to drop it, or the next kept split would
// count those articles too.
void LogBagLeft(const PString& name, const char* why) {
  ++Left;
  InHand = PString();
  SystemLog(LogLevel::kNotice, Text(name) + ": left for a later run: " + why);
}

void LogBagHeld(const PString& name) {
  ++Held;
  InHand = PString();
  SystemLog(LogLevel::kNotice, Text(name) + ": held by another run or writer: left to it");
}

void LogBagNotErased(const PString& name, int held, int reason) {
  for (const std::string& logged : NotErasedNames) {
    if (logged == name.view()) return;
  }
  struct stat file = {}, named = {};
  char path[256];
  ToSystemPath(name.view(), path);
  // Inode numbers are unique only within one device, so both must agree.
  if (fstat(held, &file) != 0 || stat(path, &named) != 0 || file.st_dev != named.st_dev ||
      file.st_ino != named.st_ino) {
    return;  // the name is gone, or names another file: nothing is copied again
  }
  // Recorded only after the checks, so a name skipped above can still be logged later.
  NotErasedNames.emplace_back(name.view());
  ++NotErased;
  // A missing owner write bit takes precedence over the errno in `reason`.
  std::string why = (file.st_mode & S_IWUSR) == 0 ? "read-only"
                    : reason != 0                 ? std::strerror(reason)
                                                  : "refused";
  SystemLog(LogLevel::kWarning,
            Text(name) + ": split but not erased (" + why + "): the next run copies it again");
}

void LogFatalError(const PString& message, int reason) {
  Failed = true;
  // InHand stays set, as the prefix below needs it.
  DropTally();
  std::string line = "error: " + InHandPrefix() + Text(message);
  if (reason != 0) line += std::string(" (") + std::strerror(reason) + ")";
  SystemLog(LogLevel::kError, line);
}
