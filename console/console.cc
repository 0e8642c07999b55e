#include "console/console.h"

#include <optional>

#include "console/screen_model.h"
#include "console/terminal.h"
#include "console/terminal_renderer.h"
#include "platform/program_exit.h"

namespace {

constexpr std::uint8_t kStartAttribute = 0x07;

std::optional<ScreenModel> Screen;
std::optional<TerminalRenderer> Renderer;

void Show() {
  if (Renderer) Renderer->Render(*Screen);
}

// Ends the program when a break has arrived since the last write.
void CheckBreak() {
  BreakKind kind = TakeBreak();
  if (kind == BreakKind::kNone) return;
  DiscardTerminalInput();
  if (kind == BreakKind::kUserBreak) {
    Screen->WriteChar('^');
    Screen->WriteChar('C');
    Screen->WriteLine();
    Show();
  }
  ProgramExit(kExitBreak);
}

}  // namespace

void ConsoleInit() {
  TerminalInfo term = OpenTerminal();
  Screen.emplace(term.cols, term.rows, kStartAttribute);
  if (term.fd >= 0) Renderer.emplace(term.fd, *Screen);
  SetExitHook(RestoreTerminal);
}

void ClearScreen() {
  Screen->ClearScreen();
  Show();
}

void SetWindow(int left, int top, int right, int bottom) {
  Screen->SetWindow(left, top, right, bottom);
  Show();
}

void MoveCursor(int col, int row) {
  Screen->MoveCursor(col, row);
  Show();
}

int CursorRow() { return Screen->CursorRow(); }

void SetTextColor(int color) { Screen->SetTextColor(color); }

void SetTextBackground(int color) { Screen->SetTextBackground(color); }

void WriteText(const PString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    Screen->WriteChar(static_cast<std::uint8_t>(text.data[i]));
  }
  Show();
  CheckBreak();
}

void WriteText(char c) {
  Screen->WriteChar(static_cast<std::uint8_t>(c));
  Show();
  CheckBreak();
}

void WriteLine() {
  Screen->WriteLine();
  Show();
  CheckBreak();
}

void CopyToScreen(const std::uint8_t* cells, std::size_t length) {
  Screen->CopyToScreen(cells, length);
  Show();
}

const ScreenModel& ConsoleScreen() { return *Screen; }
