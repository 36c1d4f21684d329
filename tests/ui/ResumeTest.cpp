// The thru that comes back running: a window whose setup.ini says it ran starts the thru by
// itself once both saved ports are listed, without a box while they are missing, until the user
// makes a choice of their own; and what each way of ending leaves in setup.ini for the next.
#include <gmock/gmock.h>

#include <QLabel>
#include <QTest>

#include "WaitingLabel.h"
#include "TrayResidence.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The state text is appended as it stands, so an empty one gives a file without a [STATE] section,
// while Ini(0, 1, kRan) ends in "MIDIOUTPORT=1", "[STATE]", "RUNNING=1".
std::string Ini(int in, int out, const char* state) {
  return "[PORTS]\nMIDIINPORT=" + std::to_string(in) + "\nMIDIOUTPORT=" + std::to_string(out) +
         "\n" + state;
}
constexpr const char* kRan = "[STATE]\nRUNNING=1\n";

class ResumeTest : public WindowTest {
 protected:
  // A missing label, a hidden one and one with another text all count as not waiting. isVisible()
  // is also false while the window itself is hidden, so this only tells something about a window
  // on screen.
  bool WaitingShown() {
    const auto* label = Form().findChild<QLabel*>(QStringLiteral("lblWaiting"));
    return label && label->isVisible() && label->text() == WaitingLabel::WaitingText();
  }
  bool Selected(const QListWidget& list, int row) {
    const auto rows = list.selectionModel()->selectedRows();
    return !rows.isEmpty() && rows.front().row() == row;
  }
};

TEST_F(ResumeTest, StartsOnceBothSavedPortsAreListed) {
  struct Case {
    const char* what;
    std::string ini;
    std::vector<std::string> sources, destinations;  // at the first showing
    bool running_at_once;
    std::vector<std::string> later_sources, later_destinations;  // then the ports change
    bool running_later;
  };
  // Output position 0 is the program's own port, so destination n sits at position n + 1. With
  // Ini(0, 2, kRan) and only "Synth" listed, positions 0 and 1 exist and 2 does not, so the thru
  // waits until "Drums" appears. With Ini(0, 0, kRan) only the source has to come.
  const std::vector<Case> cases = {
      {"ran, ports there", Ini(1, 2, kRan), {"Keyboard", "Pads"}, {"Synth", "Drums"}, true,
       {"Keyboard", "Pads"}, {"Synth", "Drums"}, true},
      {"ran, no source yet", Ini(0, 1, kRan), {}, {"Synth"}, false, {"Keyboard"}, {"Synth"}, true},
      {"ran, no system's ports at all yet", Ini(0, 2, kRan), {}, {}, false, {"Keyboard"},
       {"Synth", "Drums"}, true},
      {"ran, the saved output is not there yet", Ini(0, 2, kRan), {"Keyboard"}, {"Synth"}, false,
       {"Keyboard"}, {"Synth", "Drums"}, true},
      {"ran, its own output entry", Ini(0, 0, kRan), {}, {}, false, {"Keyboard"}, {}, true},
      {"stopped", Ini(0, 1, "[STATE]\nRUNNING=0\n"), {"Keyboard"}, {"Synth"}, false,
       {"Keyboard", "Pads"}, {"Synth"}, false},
      {"no key", Ini(0, 1, ""), {}, {"Synth"}, false, {"Keyboard"}, {"Synth"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    TForm1& form = Make({.sources = c.sources, .destinations = c.destinations, .ini = c.ini});
    Settle();
    EXPECT_EQ(form.RunningState(), c.running_at_once ? RunState::kRunning : RunState::kStopped);
    // Only a file with RUNNING=1 can lead to waiting; the "stopped" and "no key" rows must show no
    // label even though they are not running either.
    const bool ran = c.ini.find("RUNNING=1") != std::string::npos;
    EXPECT_EQ(WaitingShown(), ran && !c.running_at_once);
    EXPECT_EQ(Tray(form).Tooltip(), c.running_at_once ? kTooltipRunning : kTooltipStopped);
    // The first row gets the same lists again, which must leave its running thru alone; the
    // "stopped" row gains a port and must still not start.
    Replug(c.later_sources, c.later_destinations);
    EXPECT_EQ(form.RunningState(), c.running_later ? RunState::kRunning : RunState::kStopped);
    EXPECT_FALSE(WaitingShown());  // nothing waits any more, or never did
    // The boxes were last cleared before the window was made, so this covers the first showing as
    // well as the port change.
    EXPECT_THAT(BoxTexts(), IsEmpty());
    if (c.running_later) {
      EXPECT_TRUE(Session(form).IsOpen(Direction::kIn));
      EXPECT_TRUE(Session(form).IsOpen(Direction::kOut));
    }
  }
}

TEST_F(ResumeTest, TheUsersOwnChoiceEndsTheWaiting) {
  struct Case {
    const char* what;
    std::function<void(TForm1&)> choose;
    std::vector<QString> boxes;
  };
  // With no source listed, both ways of pressing Start fail with a box, and even that failed
  // attempt ends the waiting. The last row moves the output from the saved position 1 to 0 and
  // gets no box.
  const std::vector<Case> cases = {
      {"Start in the window", [](TForm1& f) { Controls(f).btnStart->click(); }, {"No MIDI In Port!"}},
      {"Start MIDI Thru in the tray", [](TForm1& f) { Tray(f).mnStartStop->trigger(); },
       {"No MIDI In Port!"}},
      {"another output chosen", [](TForm1& f) { Controls(f).lbOutPorts->setCurrentRow(0); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    TForm1& form = Make({.sources = {}, .destinations = {"Synth"}, .ini = Ini(0, 1, kRan)});
    Settle();
    ASSERT_TRUE(WaitingShown());
    c.choose(form);
    EXPECT_FALSE(WaitingShown());
    EXPECT_EQ(BoxTexts(), c.boxes);
    // Both saved ports are listed from here on, so a window still waiting would start now.
    Replug({"Keyboard"}, {"Synth"});
    ExpectStopped(form);
    ASSERT_TRUE(form.close());
    // The file began with RUNNING=1, so the choice must have replaced it and not merely ended the
    // waiting in this run.
    EXPECT_THAT(ReadIni(), HasSubstr("RUNNING=0\n")) << "the next start stays stopped";
  }
}

// The rows tell two kinds of stopped apart: a file that had no [STATE] section stays without one
// when the thru ends stopped, while one that said RUNNING=1 gets RUNNING=0 once the user stops it.
TEST_F(ResumeTest, WhatEachEndLeavesForTheNextStart) {
  struct Case {
    const char* what;
    Rig rig;
    std::function<void(TForm1&)> before_end;
    bool session_end;  // SIGTERM, SIGHUP, the session manager: no box to ask
    const char* state;  // in setup.ini afterwards; null: no [STATE] section
  };
  auto nothing = [](TForm1&) {};
  const Rig ports{.ini = Ini(0, 1, "")};
  const Rig ran_no_source{.sources = {}, .ini = Ini(0, 1, kRan)};
  // btnStartClick() toggles, so its effect depends on the state it meets: one call starts the thru
  // in the "ports" rows, but stops it in the "resumed" row, where the saved state has already
  // started it.
  const std::vector<Case> cases = {
      {"closed running", ports, [](TForm1& f) { f.btnStartClick(); }, false, "RUNNING=1"},
      {"session ends running", ports, [](TForm1& f) { f.btnStartClick(); }, true, "RUNNING=1"},
      {"closed stopped, never ran", ports, nothing, false, nullptr},
      {"session ends stopped", ports, nothing, true, nullptr},
      {"Start, then Stop", ports, [](TForm1& f) { f.btnStartClick(); f.btnStartClick(); }, false,
       nullptr},
      {"ran, resumed, then Stop", {.ini = Ini(0, 1, kRan)}, [](TForm1& f) { f.btnStartClick(); },
       false, "RUNNING=0"},
      {"closed while waiting: still meant to run", ran_no_source, nothing, false, "RUNNING=1"},
      {"closed while its system is away: still meant to run", ports,
       [](TForm1& f) {
         f.btnStartClick();
         // The cast is unchecked and relies on the session running on a MemoryMidiSystem.
         static_cast<MemoryMidiSystem&>(Session(f).System()).Lose();
         Settle();
       },
       false, "RUNNING=1"},
      {"session ends while waiting", ran_no_source, nothing, true, "RUNNING=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TForm1& form = Make(c.rig);
    Settle();
    c.before_end(form);
    if (c.session_end)
      form.CloseForSessionEnd();
    else
      ASSERT_TRUE(form.close());
    const std::string ini = ReadIni();
    // The key has to follow its section heading directly, so a RUNNING line under another section
    // would not match.
    if (c.state)
      EXPECT_THAT(ini, HasSubstr(std::string("[STATE]\n") + c.state + "\n"));
    else
      EXPECT_THAT(ini, Not(HasSubstr("[STATE]")));
    // This holds for the rows without a source too: input 0 cannot be selected there, yet its
    // number must be written back for the next start to wait for.
    EXPECT_THAT(ini, HasSubstr("MIDIINPORT=0\nMIDIOUTPORT=1\n")) << "the saved ports stay";
    boxes_.clear();
  }
}

// The tray shows the waiting with a look of its own, the tooltip staying that of a stopped thru.
TEST_F(ResumeTest, TheTrayShowsTheWaiting) {
  TForm1& form = Make({.sources = {}, .ini = Ini(0, 1, kRan)});
  Settle();
  TrayResidence& tray = Tray(form);
  tray.GoToTray();
  form.setWindowState(Qt::WindowMinimized);
  EXPECT_EQ(tray.Tooltip(), kTooltipStopped);
  EXPECT_EQ(tray.Look(), IconLook::kWaiting);
  // The source was the only port missing, so its arrival starts the thru and the look goes from
  // waiting to the program's own.
  Replug({"Keyboard"}, {"Synth"});
  EXPECT_EQ(tray.Tooltip(), kTooltipRunning);
  EXPECT_EQ(tray.Look(), IconLook::kProgram);
  form.btnStartClick();
  // Stop by the user gives the stopped look and not the waiting one, though both have the same
  // tooltip.
  EXPECT_EQ(tray.Look(), IconLook::kStopped);
}

}  // namespace
}  // namespace varnok::test
