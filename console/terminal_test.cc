#include "console/terminal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/screen_model.h"
#include "tests/support/pipe_capture.h"

namespace {

constexpr tcflag_t kShellModes = ECHO | ECHONL | ICANON | ISIG;

// A terminal and a job control that the test plays: what the owner writes
// lands in a pipe, and the signals' notes are whatever the test says.
class FakeSystem final : public TerminalSystem {
 public:
  FakeSystem() { modes.c_lflag = kShellModes; }

  // What was written to the terminal since the last call.
  std::string Output() { return written_.Take(); }

  int fd() const override { return has_terminal ? written_.fd() : -1; }
  bool InForeground() const override { return has_terminal && foreground; }
  bool Size(int* c, int* r) const override {
    *c = cols;
    *r = rows;
    return true;
  }
  bool ErrorIsTerminal() const override { return error_on_terminal; }
  bool GetModes(struct termios* m) const override {
    *m = modes;
    return true;
  }
  void SetModes(const struct termios& m, bool drain) override {
    modes = m;
    ++mode_changes;
    last_drain = drain;
  }
  void DiscardInput() override { ++discards; }
  bool TakeSuspendRequest() override {
    return suspend_notes.size() > looks && suspend_notes[looks++];
  }
  bool TakeContinued() override { return std::exchange(continued, false); }
  bool TakeResized() override { return std::exchange(resized, false); }
  void Suspend() override {
    ++suspends;
    at_suspend.push_back({Output(), modes.c_lflag, last_drain});
    // The shell has the terminal meanwhile, and gives it back with its own
    // modes; the continue is noted.
    modes.c_lflag = shell_modes;
    continued = true;
  }

  bool has_terminal = true;
  bool foreground = true;
  bool error_on_terminal = true;
  int cols = 80, rows = 25;
  struct termios modes = {};
  tcflag_t shell_modes = kShellModes;
  int mode_changes = 0;
  bool last_drain = false;
  int discards = 0;
  // The answer to each look at the suspend note, in turn; then false.
  std::vector<bool> suspend_notes;
  std::size_t looks = 0;
  bool continued = false;
  bool resized = false;
  int suspends = 0;
  struct AtSuspend {
    std::string output;  // written since the last look
    tcflag_t modes;
    bool drained;  // the modes were set once the output was out
  };
  std::vector<AtSuspend> at_suspend;

 private:
  PipeCapture written_;
};

bool EchoOff(tcflag_t modes) { return (modes & (ECHO | ECHONL)) == 0; }

// A screen with text in the window and the cursor after it.
void Draw(ScreenModel& model, const std::string& text) {
  for (char c : text) model.WriteChar(static_cast<std::uint8_t>(c));
}

struct Owner {
  FakeSystem system;
  ScreenModel model{80, 25, 0x07};
  Terminal term{system};

  Owner() {
    model.ClearScreen();
    model.SetWindow(1, 13, 80, 25);
  }
  // Attaches and shows the first frame.
  void Start() {
    term.Attach(model);
    term.Show(model);
  }
};

TEST(Terminal, LooksAtTheTerminalWithoutTouchingIt) {
  struct Case {
    int cols, rows;
    bool has_terminal;
    int want_cols, want_rows;
  } cases[] = {
      {100, 40, true, 80, 40},                            // 80 columns at most
      {60, 20, true, 60, 20},  {0, 0, true, 80, 25},      // a terminal that reports no size
      {60, 0, true, 80, 25},   {100, 40, false, 80, 25},  // no terminal to draw on
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.cols = c.cols;
    system.rows = c.rows;
    system.has_terminal = c.has_terminal;
    system.foreground = false;
    Terminal term(system);
    TerminalInfo info = term.Look();
    EXPECT_EQ(info.drawable, c.has_terminal) << c.cols << "x" << c.rows;
    EXPECT_EQ(info.cols, c.want_cols) << c.cols << "x" << c.rows;
    EXPECT_EQ(info.rows, c.want_rows) << c.cols << "x" << c.rows;
    EXPECT_FALSE(info.foreground);
    EXPECT_EQ(info.error_on_terminal, c.has_terminal);
    EXPECT_EQ(system.Output(), "");
    EXPECT_EQ(system.mode_changes, 0);
  }
}

TEST(Terminal, TakesTheTerminalInTheForegroundAndDrawsTheWholeScreen) {
  Owner o;
  Draw(o.model, "Hello");
  o.Start();
  EXPECT_TRUE(EchoOff(o.system.modes.c_lflag)) << "echo off";
  EXPECT_TRUE(o.system.modes.c_lflag & ICANON) << "the other modes as they were";
  std::string first = o.system.Output();
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos) << "the whole terminal cleared";
  EXPECT_NE(first.find("Hello"), std::string::npos);
  o.term.Show(o.model);
  EXPECT_EQ(o.system.Output(), "") << "nothing changed, nothing sent";
  EXPECT_EQ(o.system.mode_changes, 1);
}

TEST(Terminal, StartedInTheBackgroundItTouchesNothingUntilBroughtToTheForeground) {
  Owner o;
  o.system.foreground = false;
  o.Start();
  Draw(o.model, "Meanwhile\a");
  o.term.Show(o.model);
  EXPECT_EQ(o.system.Output(), "");
  EXPECT_EQ(o.system.mode_changes, 0);
  o.term.HandBack();
  EXPECT_EQ(o.system.Output(), "") << "its end touches nothing either";
  EXPECT_EQ(o.system.mode_changes, 0);

  // `fg`: the shell makes the run's group the foreground one and continues it.
  o.system.foreground = true;
  o.system.continued = true;
  o.term.Show(o.model);
  std::string redraw = o.system.Output();
  EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redraw.find("Meanwhile"), std::string::npos) << "what came meanwhile is drawn";
  EXPECT_EQ(redraw.find('\a'), std::string::npos) << "but a bell of the past is not sounded";
  EXPECT_TRUE(EchoOff(o.system.modes.c_lflag));
}

TEST(Terminal, ASuspendHandsTheTerminalBackAsItWasAndTakesItAgainAfterwards) {
  // The cursor in the middle of a row, and at a row's start.
  for (bool mid_row : {true, false}) {
    Owner o;
    Draw(o.model, mid_row ? "abc" : "abc\r\n");
    o.Start();
    o.system.Output();
    o.system.suspend_notes = {true};
    o.term.Show(o.model);
    ASSERT_EQ(o.system.suspends, 1);
    const FakeSystem::AtSuspend& at = o.system.at_suspend[0];
    EXPECT_EQ(at.output, mid_row ? "\x1b[0m\x1b[13;4H\r\n" : "\x1b[0m\x1b[14;1H")
        << "colours reset, the cursor placed again and its line ended";
    EXPECT_EQ(at.modes, kShellModes) << "the modes handed back";
    EXPECT_TRUE(at.drained) << "once the output is out";
    std::string after = o.system.Output();
    EXPECT_NE(after.find("\x1b[2J"), std::string::npos) << "the whole screen again";
    EXPECT_NE(after.find("abc"), std::string::npos);
    EXPECT_TRUE(EchoOff(o.system.modes.c_lflag)) << "taken again";
  }
}

// The hand-back places the cursor where the last frame left it, in every
// row and column of the window: the shell's prompt comes there.
TEST(Terminal, ASuspendPlacesTheCursorAgainWhereverItStands) {
  struct Case {
    int line_ends, chars;  // written into the window, from its first cell
    const char* hand_back;
  } cases[] = {
      {6, 46, "\x1b[0m\x1b[19;47H\r\n"},
      {12, 79, "\x1b[0m\x1b[25;80H\r\n"},
      {9, 0, "\x1b[0m\x1b[22;1H"},
      {5, 9, "\x1b[0m\x1b[18;10H\r\n"},
  };
  for (const Case& c : cases) {
    Owner o;
    std::string text;
    for (int i = 0; i < c.line_ends; ++i) text += "\r\n";
    Draw(o.model, text + std::string(static_cast<std::size_t>(c.chars), 'x'));
    o.Start();
    o.system.Output();
    o.system.suspend_notes = {true};
    o.term.Show(o.model);
    ASSERT_EQ(o.system.suspends, 1);
    EXPECT_EQ(o.system.at_suspend[0].output, c.hand_back) << c.line_ends << " " << c.chars;
  }
}

TEST(Terminal, ASuspendThatComesDuringAFrameWaitsForItsEnd) {
  Owner o;
  o.Start();
  o.system.Output();
  Draw(o.model, "dots...");
  // None at the start of the frame; one noted by its end.
  o.system.suspend_notes = {false, true};
  o.term.Show(o.model);
  ASSERT_EQ(o.system.suspends, 1);
  const std::string& out = o.system.at_suspend[0].output;
  EXPECT_EQ(out.rfind("dots...", 0), 0u) << "the frame first, whole: " << out;
  const std::string hand_back = "\x1b[0m\x1b[13;8H\r\n";
  ASSERT_GT(out.size(), hand_back.size());
  EXPECT_EQ(out.substr(out.size() - hand_back.size()), hand_back) << "then the hand-back";
}

TEST(Terminal, EveryStopHandsBackTheModesTheShellGaveTheRun) {
  Owner o;
  o.Start();
  o.system.shell_modes = kShellModes & ~static_cast<tcflag_t>(ICANON);
  o.system.suspend_notes = {true, false, true};
  o.term.Show(o.model);  // the first stop
  o.term.Show(o.model);  // the second
  ASSERT_EQ(o.system.suspends, 2);
  EXPECT_EQ(o.system.at_suspend[0].modes, kShellModes);
  EXPECT_EQ(o.system.at_suspend[1].modes, o.system.shell_modes)
      << "as the shell gave them back after the first";
  EXPECT_NE(o.system.at_suspend[1].output.find("\x1b[0m\x1b["), std::string::npos)
      << "handed back the second time too";
  EXPECT_TRUE(EchoOff(o.system.modes.c_lflag));
}

TEST(Terminal, AContinueFromOutsideRedrawsAndKeepsTheModesToHandBack) {
  // Stopped by SIGSTOP, which no program sees coming: the terminal kept the
  // program's modes, and the shell may have drawn over the screen.
  Owner o;
  Draw(o.model, "screen");
  o.Start();
  o.system.Output();
  o.system.modes.c_lflag = kShellModes;  // whatever the shell did meanwhile
  o.system.continued = true;
  o.term.Show(o.model);
  std::string redraw = o.system.Output();
  EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redraw.find("screen"), std::string::npos);
  EXPECT_TRUE(EchoOff(o.system.modes.c_lflag)) << "echo off again";
  o.system.modes.c_lflag = ECHO;  // the handed-back modes must be the first ones
  o.term.HandBack();
  EXPECT_EQ(o.system.modes.c_lflag, kShellModes);
}

TEST(Terminal, AResizeRedrawsTheWholeScreen) {
  for (int cols : {50, 0}) {
    Owner o;
    Draw(o.model, "row");
    o.Start();
    o.system.Output();
    o.system.cols = cols;
    o.system.rows = cols == 0 ? 0 : 15;
    o.system.resized = true;
    o.term.Show(o.model);
    std::string redraw = o.system.Output();
    EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos) << cols;
    EXPECT_NE(redraw.find("row"), std::string::npos) << cols;
    // A terminal that reports no size keeps the screen's: its last row is
    // drawn.
    EXPECT_EQ(redraw.find("\x1b[25;1H") != std::string::npos, cols == 0) << cols;
    EXPECT_EQ(o.system.mode_changes, 1) << "a resize changes no mode";
  }
}

TEST(Terminal, ARunThatLeavesTheForegroundLetsGoWithoutTouchingTheTerminal) {
  Owner o;
  o.Start();
  o.system.Output();
  int changes = o.system.mode_changes;
  // `bg` after a stop from outside: continued, in the background.
  o.system.foreground = false;
  o.system.continued = true;
  Draw(o.model, "more");
  o.term.Show(o.model);
  o.term.DiscardInput();
  o.term.HandBack();
  EXPECT_EQ(o.system.Output(), "");
  EXPECT_EQ(o.system.mode_changes, changes);
  EXPECT_EQ(o.system.discards, 0);
  // Brought back later, it takes the terminal afresh.
  o.system.foreground = true;
  o.system.modes.c_lflag = ICANON;
  o.term.Show(o.model);
  EXPECT_NE(o.system.Output().find("more"), std::string::npos);
  o.term.HandBack();
  EXPECT_EQ(o.system.modes.c_lflag, ICANON) << "the modes it found on coming back";
}

TEST(Terminal, TheEndHandsBackOnceLeavingTheScreenAsItIs) {
  Owner o;
  Draw(o.model, "last");
  o.Start();
  o.system.Output();
  o.term.HandBack();
  EXPECT_EQ(o.system.Output(), "\x1b[0m") << "colours reset, the cursor where it is";
  EXPECT_EQ(o.system.modes.c_lflag, kShellModes);
  int changes = o.system.mode_changes;
  o.term.HandBack();
  EXPECT_EQ(o.system.Output(), "");
  EXPECT_EQ(o.system.mode_changes, changes);
}

TEST(Terminal, TypedAheadInputIsDiscardedOnlyFromATakenTerminal) {
  Owner o;
  o.term.Attach(o.model);
  o.term.DiscardInput();
  EXPECT_EQ(o.system.discards, 0) << "not taken yet";
  o.term.Show(o.model);
  o.term.DiscardInput();
  EXPECT_EQ(o.system.discards, 1);
}

TEST(Terminal, WithoutATerminalAStopStillStopsTheRun) {
  Owner o;
  o.system.has_terminal = false;
  o.Start();
  o.system.suspend_notes = {true};
  o.term.Show(o.model);
  EXPECT_EQ(o.system.suspends, 1);
  o.term.HandBack();
  EXPECT_EQ(o.system.Output(), "");
  EXPECT_EQ(o.system.mode_changes, 0);
}

TEST(Terminal, WritesFromTheBackgroundOnlyToItsOwnTerminalWithoutTostop) {
  struct Case {
    bool has_terminal, error_on_terminal, foreground;
    tcflag_t lflag;
    bool may;
  } cases[] = {
      {true, true, false, kShellModes, true},   {true, true, false, kShellModes | TOSTOP, false},
      {true, true, true, kShellModes, false},    // the screen shows it
      {true, false, false, kShellModes, false},  // standard error is elsewhere
      {false, true, false, kShellModes, false},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.has_terminal = c.has_terminal;
    system.error_on_terminal = c.error_on_terminal;
    system.foreground = c.foreground;
    system.modes.c_lflag = c.lflag;
    Terminal term(system);
    EXPECT_EQ(term.MayWriteFromBackground(), c.may)
        << c.has_terminal << c.error_on_terminal << c.foreground << c.lflag;
  }
}

}  // namespace
