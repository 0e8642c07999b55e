#include "driver/driver.h"

#include <cerrno>

#include "console/console.h"
#include "driver/banner.h"
#include "driver/fatal_error.h"
#include "driver/program_exit.h"
#include "driver/usage.h"
#include "filehandle/file_erase.h"
#include "filehandle/file_handle.h"
#include "filehandle/upper_str.h"
#include "platform/command_tail.h"
#include "platform/dir_search.h"
#include "platform/dos_path.h"
#include "platform/parse_number.h"
#include "platform/run_log.h"
#include "settle/settle.h"
#include "settle/settle_system.h"
#include "splitter/process_bag.h"
#include "splitter/split_room.h"
#include "splitter/split_state.h"

namespace {

// Read-only, system and archive files; never hidden files or directories.
constexpr std::uint16_t kBagAttributes = kAttrReadOnly | kAttrSystem | kAttrArchive;

PString PatternDir;

}  // namespace

int NameLengthFromArgument(const PString& text) {
  ParsedNumber n = ParseNumber(text);
  if (n.code != 0) return 1;
  if (n.value > 8) return 8;
  if (n.value < 1) return 1;
  return n.value;
}

namespace {

void Run(const Options& options) {
  ShowBanner();
  // An option the program does not know is refused like a pattern it won't
  // take; a run without a screen names it.
  if (!options.refused.empty()) {
    WriteUnshownLine(PString("Unknown option: ") + options.refused);
    ShowUsage();
  }
  bool pattern_whole = true;
  PString pattern = CommandArgument(options.first, &pattern_whole);
  if (pattern.empty()) ShowUsage();
  // "*.BAG" would take in the output bags that the run itself makes.
  if (UpperStr(pattern) == "*.BAG") ShowUsage();
  MaxNameLen = static_cast<std::int16_t>(
      NameLengthFromArgument(CommandArgument(static_cast<std::uint16_t>(options.first + 1))));
  LogRunBegins();

  // A pattern too long to hold whole matches nothing rather than something
  // its first 255 bytes would name: it is not searched for.
  bool listed = true;
  // What runs that were killed or lost their power left unsettled is put
  // right before anything is split.
  RepairEndedRuns();
  if (pattern_whole) {
    // Bags that a run killed in the middle of an erase left under a hidden
    // name go back under their own first, so that the search finds them.
    listed = FileRestoreAside(DirectoryPart(pattern)) >= 0;
    if (listed) SearchFirst(pattern, kBagAttributes);
  }
  // A directory that is not there matches nothing; one that is there but
  // can't be listed must not pass for an empty one.
  if (pattern_whole && (!listed || SearchStatus == kSearchAccessDenied)) {
    FatalError(PString("Can't Find/Open ") + pattern, errno);
  }
  PatternDir = DirectoryPart(pattern);
  SetUpSettle();
  while (pattern_whole && SearchStatus == 0) {
    InFileName = PatternDir + DirEntry.FoundName;
    // A bag is split once per run, whichever of its names comes first; it
    // is erased once the articles it gave are on stable storage.
    if (!HoldIfSplitAlready(InFileName)) {
      BagSplit bag = ProcessBag();
      if (!bag.left) {
        LogBagSplit();
        HoldBag(bag.handle, bag.id, bag.name, bag.split, bag.watch);
      } else if (bag.handle != -1) {
        // Another program went on writing to it: it stays for a later run.
        FileClose(bag.handle);
      }
    }
    SearchNext();
  }
  SettleNow();
  // A break that cut a wait of the settle short ends the run as a break,
  // like one noted before the next text: nothing is written after it.
  WriteText(PString(""));
}

}  // namespace

void ProgramMain(const Options& options) {
  // The splitter's calls to the room of waiting bags, and the room's fatal
  // errors.
  SetSplitRoom(&ProgramSplitRoom());
  SetSettleFailure(FatalError);
  // The run ends here, at the end, or at a break that a write of text showed
  // (a fatal error ends it where it happens).
  try {
    Run(options);
  } catch (const ConsoleBreak&) {
    ProgramExit(kExitBreak);
  }
  ProgramExit(kExitDone);
}
