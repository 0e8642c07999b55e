#include "console/console.h"

#include <unistd.h>

#include <optional>

#include "console/line_renderer.h"
#include "console/screen_model.h"
#include "console/terminal.h"
#include "console/terminal_renderer.h"
#include "platform/program_exit.h"

namespace {

constexpr std::uint8_t kStartAttribute = 0x07;

std::optional<ScreenModel> Screen;
// The screen on the terminal, while the run is in the terminal's foreground.
std::optional<TerminalRenderer> Renderer;
bool Drawing = false;
// The window's text as plain lines on standard error, when the run has no
// terminal to draw on or started in the background.
std::optional<LineRenderer> Report;

// The screen; a console used before ConsoleInit keeps it in memory only.
ScreenModel& Model() {
  if (!Screen) Screen.emplace(80, 25, kStartAttribute);
  return *Screen;
}

void Put(std::uint8_t c) {
  Model().WriteChar(c);
  if (Report) Report->Put(c);
}

void PutLineEnd() {
  Put(13);
  Put(10);
}

// Brings the terminal up to date with the model. Only a run in the
// terminal's foreground touches it; one that comes to the foreground (a
// start in the background, a continue after a stop) takes the terminal and
// draws the whole screen, and so does a resize.
void Frame() {
  bool continued = TakeContinued();
  bool resized = TakeResized();
  if (!Renderer) return;
  if (!Renderer->alive() || !TerminalInForeground()) {
    if (Drawing) LetGoOfTerminal();
    Drawing = false;
    // What happens meanwhile is drawn afresh on coming back; a bell of the
    // past would only confuse.
    Screen->TakeDamage();
    return;
  }
  if (!Drawing || continued) TakeTerminal();
  if (!Drawing || continued || resized) {
    int cols = Screen->cols(), rows = Screen->rows();
    TerminalSize(&cols, &rows);
    Renderer->Redraw(cols, rows);
  }
  Drawing = true;
  Renderer->Render(*Screen);
  NoteCursor(Renderer->cursor_col(), Renderer->cursor_row());
}

void Show() {
  // A Ctrl-Z waits until the frame is out, so that the terminal is handed
  // back between two escape sequences, never inside one.
  HoldStops();
  Frame();
  while (ReleaseStops()) {
    HoldStops();
    Frame();
  }
}

// Ends the program when a break has arrived since the last write.
void CheckBreak() {
  BreakKind kind = TakeBreak();
  if (kind == BreakKind::kNone) return;
  DiscardTerminalInput();
  if (Renderer) Renderer->Forget();
  if (kind == BreakKind::kUserBreak) {
    Put('^');
    Put('C');
    PutLineEnd();
  } else if (Model().cursor_col() != Model().win_left()) {
    // The shell's prompt comes on a line of its own.
    PutLineEnd();
  }
  Show();
  ProgramExit(kExitBreak);
}

void HandBack() { GiveBackTerminal(true); }

void OnExit(int code) {
  if (Report) Report->Finish();
  RestoreTerminal(code);
}

}  // namespace

void ConsoleInit() {
  TerminalInfo term = OpenTerminal();
  Screen.emplace(term.cols, term.rows, kStartAttribute);
  if (term.fd >= 0) Renderer.emplace(term.fd, *Screen);
  // A run started in the background reports on standard error too, unless
  // that is the very terminal it must not write to from there.
  if (term.fd < 0 || (!term.foreground && !term.error_on_terminal)) {
    Report.emplace(STDERR_FILENO);
  }
  SetSuspendHook(HandBack);
  SetExitHook(OnExit);
}

void ClearScreen() {
  Model().ClearScreen();
  if (Report) Report->Restart(Model().win_right() - Model().win_left() + 1);
  Show();
}

void SetWindow(int left, int top, int right, int bottom) {
  Model().SetWindow(left, top, right, bottom);
  if (Report) Report->Restart(Model().win_right() - Model().win_left() + 1);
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

const ScreenModel& ConsoleScreen() { return Model(); }
