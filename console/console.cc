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

// The screen; a console used before ConsoleInit keeps it in memory only.
ScreenModel& Model() {
  if (!Screen) Screen.emplace(80, 25, kStartAttribute);
  return *Screen;
}

void Show() {
  if (Renderer) Renderer->Render(*Screen);
}

// Ends the program when a break has arrived since the last write.
void CheckBreak() {
  BreakKind kind = TakeBreak();
  if (kind == BreakKind::kNone) return;
  DiscardTerminalInput();
  if (Renderer) Renderer->Forget();
  if (kind == BreakKind::kUserBreak) {
    Model().WriteChar('^');
    Model().WriteChar('C');
    Model().WriteLine();
  }
  Show();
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
  Model().ClearScreen();
  Show();
}

void SetWindow(int left, int top, int right, int bottom) {
  Model().SetWindow(left, top, right, bottom);
  Show();
}

void MoveCursor(int col, int row) {
  Model().MoveCursor(col, row);
  Show();
}

int CursorRow() { return Model().CursorRow(); }

void SetTextColor(int color) { Model().SetTextColor(color); }

void SetTextBackground(int color) { Model().SetTextBackground(color); }

void WriteText(const PString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    Model().WriteChar(static_cast<std::uint8_t>(text.data[i]));
  }
  Show();
  CheckBreak();
}

void WriteText(char c) {
  Model().WriteChar(static_cast<std::uint8_t>(c));
  Show();
  CheckBreak();
}

void WriteLine() {
  Model().WriteLine();
  Show();
  CheckBreak();
}

void CopyToScreen(const std::uint8_t* cells, std::size_t length) {
  Model().CopyToScreen(cells, length);
  Show();
}

const ScreenModel& ConsoleScreen() { return Model(); }
