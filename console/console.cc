#include "console/console.h"

#include <unistd.h>

#include <optional>

#include "console/line_renderer.h"
#include "console/screen_model.h"
#include "console/terminal.h"
#include "console/tty_system.h"
#include "platform/signals.h"
#include "platform/wait.h"

namespace {

constexpr std::uint8_t kStartAttribute = 0x07;

std::optional<ScreenModel> Screen;
std::optional<TtySystem> Tty;
// The terminal's owner; there is one from ConsoleInit on, also without a
// terminal to draw on (a stop must still stop the run).
std::optional<Terminal> Term;
// The window's text as plain lines on standard error, when the run has no
// terminal to draw on or started in the background.
std::optional<LineRenderer> Report;
// No screen and no report: the lines of a failure go to standard error alone.
bool Quiet = false;

// The screen; a console used before ConsoleInit keeps it in memory only.
ScreenModel& Model() {
  if (!Screen) Screen.emplace(80, 25, kStartAttribute);
  return *Screen;
}

int WindowWidth() { return Model().win_right() - Model().win_left() + 1; }

void Put(std::uint8_t c) {
  Model().WriteChar(c);
  if (Report) Report->Put(c);
}

void PutLineEnd() {
  Put(13);
  Put(10);
}

void Show() {
  if (Term) Term->Show(Model());
}

// Shows a break that has arrived since the last write and reports it to the
// driver (ConsoleBreak).
void CheckBreak() {
  BreakKind kind = TakeBreak();
  if (kind == BreakKind::kNone) return;
  if (Term) {
    Term->DiscardInput();
    Term->Forget();
  }
  if (kind == BreakKind::kUserBreak) {
    Put('^');
    Put('C');
    PutLineEnd();
  } else if (Model().cursor_col() != Model().win_left()) {
    // The shell's prompt comes on a line of its own.
    PutLineEnd();
  }
  Show();
  throw ConsoleBreak();
}

// `text` as one plain line of the window's width on standard error.
void PlainLine(const PString& text) {
  LineRenderer line(STDERR_FILENO);
  line.Restart(WindowWidth());
  for (std::size_t i = 0; i < text.size(); ++i) line.Put(static_cast<std::uint8_t>(text.data[i]));
  line.Put(13);
  line.Put(10);
}

void OnCrash() {
  if (Report) Report->FinishNow();
  if (Term) Term->HandBack();
}

}  // namespace

void ConsoleInit(bool verbose) {
  Tty.emplace();
  Term.emplace(*Tty);
  TerminalInfo term = Term->Look();
  Screen.emplace(term.cols, term.rows, kStartAttribute);
  Term->Attach(*Screen);
  // A run started in the background shows nothing on the terminal, and uses
  // standard error as a run without one does, unless that is the very
  // terminal it must not write to from there.
  if (!term.drawable || (!term.foreground && !term.error_on_terminal)) {
    if (verbose) {
      Report.emplace(STDERR_FILENO);
    } else {
      Quiet = true;
    }
  }
  SetCrashHook(OnCrash);
  // A stop or a continue during a wait is acted on between its slices.
  SetWaitHook(ConsoleRefresh);
}

void ClearScreen() {
  Model().ClearScreen();
  if (Report) Report->Restart(WindowWidth());
  Show();
}

void SetWindow(int left, int top, int right, int bottom) {
  Model().SetWindow(left, top, right, bottom);
  if (Report) Report->Restart(WindowWidth());
  Show();
}

void MoveCursor(int col, int row) {
  Model().MoveCursor(col, row);
  if (Report) Report->MoveTo(Model().cursor_col() - Model().win_left() + 1);
  Show();
}

int CursorRow() { return Model().CursorRow(); }

void SetTextColor(int color) { Model().SetTextColor(color); }

void SetTextBackground(int color) { Model().SetTextBackground(color); }

void ConsoleRefresh() {
  if (JobControlNoted()) Show();
}

void WriteText(const PString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) Put(static_cast<std::uint8_t>(text.data[i]));
  Show();
  CheckBreak();
}

void WriteText(char c) {
  Put(static_cast<std::uint8_t>(c));
  Show();
  CheckBreak();
}

void WriteLine() {
  PutLineEnd();
  Show();
  CheckBreak();
}

void CopyToScreen(const std::uint8_t* cells, std::size_t length) {
  Model().CopyToScreen(cells, length);
  Show();
}

void WriteFailureLine(const PString& text) {
  // A quiet run, and a run without a report that has left the foreground,
  // show this line nowhere else; the latter may not write to the terminal,
  // but its standard error may be the terminal.
  if (Quiet || (!Report && Term && Term->MayWriteFromBackground())) PlainLine(text);
  WriteText(text);
  WriteLine();
}

bool ConsoleQuiet() { return Quiet; }

void WriteUnshownLine(const PString& text) {
  if (Quiet || Report) PlainLine(text);
}

void ConsoleExit() {
  if (Report) Report->Finish();
  if (Term) Term->HandBack();
}
