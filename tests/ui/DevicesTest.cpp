// The window while devices come and go, on the in-memory system: the lists follow the ports
// while stopped and keep the user's choice while its port is away, keep still while running, a
// lost system stops the relay with one box, a system standing in for JACK gives way to it, and
// a port that is both input and output (itself, or through a bridge) is refused.
#include <gmock/gmock.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "WindowFixture.h"

namespace varnok::test {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> Entries(const QListWidget& list) {
  std::vector<std::string> v;
  for (int i = 0; i < list.count(); ++i) v.push_back(list.item(i)->text().toStdString());
  return v;
}

std::string SelectedEntry(const QListWidget& list) {
  const auto rows = list.selectionModel()->selectedRows();
  return rows.isEmpty() ? "" : list.item(rows.front().row())->text().toStdString();
}

std::string Ports(int in, int out) {
  return "[PORTS]\nMIDIINPORT=" + std::to_string(in) + "\nMIDIOUTPORT=" + std::to_string(out) +
         "\n";
}

class DevicesTest : public WindowTest {};

TEST_F(DevicesTest, ListsFollowThePortsWhileStoppedAndKeepTheSelectionByName) {
  struct Case {
    const char* what;
    std::vector<std::string> sources, destinations;
    std::vector<std::string> in_entries, out_entries;
    std::string in_selected, out_selected;
  };
  // Before each case: inputs Keyboard, Pads with Pads selected; outputs Own output, Synth, Drums
  // with Drums selected.
  const std::vector<Case> cases = {
      {"a port comes in front: the selection moves with its name",
       {"Piano", "Keyboard", "Pads"},
       {"Piano", "Synth", "Drums"},
       {"Piano", "Keyboard", "Pads"},
       {"Own output", "Piano", "Synth", "Drums"},
       "Pads",
       "Drums"},
      {"the selected ports go: nothing is selected",
       {"Keyboard"},
       {"Synth"},
       {"Keyboard"},
       {"Own output", "Synth"},
       "",
       ""},
      {"everything goes: the first output entry stays", {}, {}, {}, {"Own output"}, "", ""},
      {"the same ports again: no entry twice",
       {"Keyboard", "Pads"},
       {"Synth", "Drums"},
       {"Keyboard", "Pads"},
       {"Own output", "Synth", "Drums"},
       "Pads",
       "Drums"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TForm1& form = Make({.ini = Ports(1, 2)});
    ASSERT_EQ(SelectedEntry(*Controls(form).lbInPorts), "Pads");
    Replug(c.sources, c.destinations);
    EXPECT_THAT(Entries(*Controls(form).lbInPorts), ElementsAreArray(c.in_entries));
    EXPECT_THAT(Entries(*Controls(form).lbOutPorts), ElementsAreArray(c.out_entries));
    EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), c.in_selected);
    EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), c.out_selected);
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(DevicesTest, StartOpensThePortOfTheSelectedNameAfterTheListsMoved) {
  TForm1& form = Make({.ini = Ports(1, 2)});
  Replug({"Piano", "Keyboard", "Pads"}, {"Synth", "Piano", "Drums"});
  Controls(form).btnStart->click();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_THAT(Midi().calls, ::testing::IsSupersetOf({"connect-in Pads", "connect-out Drums"}));
}

TEST_F(DevicesTest, ListsStayWhileRunningAndFollowAtStop) {
  TForm1& form = Make({.ini = Ports(0, 1)});
  Controls(form).btnStart->click();
  ASSERT_EQ(form.RunningState(), RunState::kRunning);
  Replug({"Pads"}, {"Synth", "Drums", "Organ"});
  EXPECT_THAT(Entries(*Controls(form).lbInPorts), ElementsAreArray({"Keyboard", "Pads"}));
  EXPECT_THAT(Entries(*Controls(form).lbOutPorts), ElementsAreArray({"Own output", "Synth", "Drums"}));
  EXPECT_EQ(form.RunningState(), RunState::kRunning);
  Controls(form).btnStart->click();
  EXPECT_THAT(Entries(*Controls(form).lbInPorts), ElementsAreArray({"Pads"}));
  EXPECT_THAT(Entries(*Controls(form).lbOutPorts),
              ElementsAreArray({"Own output", "Synth", "Drums", "Organ"}));
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "");  // Keyboard has gone
  EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), "Synth");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DevicesTest, LostSystemStopsTheRelayWithOneBox) {
  TForm1& form = Make({.ini = Ports(0, 1)});
  std::vector<RunState> states;
  QObject::connect(&form.Running(), &RunningStateSignal::changed,
                   [&](RunState s) { states.push_back(s); });
  Controls(form).btnStart->click();
  Midi().Lose();
  Settle();
  Midi().Change();  // a lost system says nothing more that counts
  Settle();
  EXPECT_THAT(BoxTexts(), ElementsAreArray({LostBoxText(QStringLiteral("memory"), false)}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Error!");
  ExpectStopped(form);
  EXPECT_THAT(states, ElementsAreArray({RunState::kRunning, RunState::kStopped}));  // what the tray follows
}

// The box that tells of the loss says the thru will start again, and goes once it has.
TEST_F(DevicesTest, TheLossBoxClosesItselfWhenTheThruRunsAgain) {
  TForm1& form = Make({.ini = Ports(0, 1), .real_boxes = true});
  form.btnStartClick();
  ASSERT_EQ(form.RunningState(), RunState::kRunning);
  Midi().reopen = [] {
    auto back = std::make_unique<MemoryMidiSystem>();
    back->sources = {"Keyboard"};
    back->destinations = {"Synth"};
    return back;
  };
  const QString lost = LostBoxText(QStringLiteral("memory"), false);
  QString shown;
  QTimer probe;  // runs inside the box's own loop
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      shown = box->text();
  });
  probe.start(20);
  const ModalGuard guard(8000, "the box stayed up");
  std::vector<RunState> states;
  QObject::connect(&form.Running(), &RunningStateSignal::changed,
                   [&](RunState state) { states.push_back(state); });
  Midi().Lose();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return states.size() == 2 && !QApplication::activeModalWidget(); }, 10000));
  EXPECT_THAT(states, ElementsAreArray({RunState::kStopped, RunState::kRunning}));
  EXPECT_EQ(shown, lost);
  EXPECT_THAT(BoxTexts(), ElementsAreArray({lost}));
}

TEST_F(DevicesTest, LostWhileStoppedShowsNoBox) {
  Make({.ini = Ports(0, 1)});
  Midi().Lose();
  Settle();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DevicesTest, OutputThatIsTheInputsOwnPortIsRefused) {
  TForm1& form = Make({.sources = {"Keyboard", "Midi Through"},
                       .destinations = {"Synth", "Midi Through"},
                       .ini = Ports(1, 2)});
  Controls(form).btnStart->click();
  EXPECT_THAT(BoxTexts(), ElementsAreArray({QStringLiteral(
                              "The MIDI Out port is the MIDI In port: its messages would come "
                              "back in an endless loop.")}));
  EXPECT_EQ(form.RunningState(), RunState::kStopped);
  EXPECT_THAT(Midi().calls, ::testing::Not(::testing::Contains(::testing::StartsWith("connect"))));
  // Anything else with it is fine.
  boxes_.clear();
  form.OutPorts().Select(1);
  Controls(form).btnStart->click();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(form.RunningState(), RunState::kRunning);
}

TEST_F(DevicesTest, ChoiceAwayIsSelectedAgainWhenItComesBackUnlessTheUserChoseAnother) {
  TForm1& form = Make({.ini = Ports(1, 2)});  // Pads, Drums
  Replug({"Keyboard"}, {"Synth"});
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "");
  EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), "");
  Replug({"Piano", "Keyboard"}, {"Synth", "Organ"});  // other news first: still away
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "");
  Replug({"Piano", "Keyboard", "Pads"}, {"Drums", "Synth", "Organ"});
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "Pads");
  EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), "Drums");

  // Gone again, and the user picks another input meanwhile: that one stands.
  Replug({"Piano", "Keyboard"}, {"Synth", "Organ"});
  form.InPorts().Select(1);  // Keyboard
  Replug({"Piano", "Keyboard", "Pads"}, {"Drums", "Synth", "Organ"});
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "Keyboard");
  EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), "Drums");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DevicesTest, ClosingWhileTheChosenPortIsAwayKeepsItsPositionInSetupIni) {
  TForm1& form = Make({.ini = Ports(1, 2)});
  Replug({"Keyboard"}, {"Synth"});
  ASSERT_EQ(SelectedEntry(*Controls(form).lbInPorts), "");
  EXPECT_TRUE(form.close());
  EXPECT_THAT(ReadIni(), ::testing::HasSubstr("MIDIINPORT=1"));
  EXPECT_THAT(ReadIni(), ::testing::HasSubstr("MIDIOUTPORT=2"));
}

// The next start finds the chosen ports by the names setup.ini kept, wherever they stand, and
// selects nothing in their place while they are away.
TEST_F(DevicesTest, TheNextStartChoosesThePortsByTheNamesSetupIniKept) {
  ASSERT_TRUE(Make({.ini = Ports(1, 2)}).close());  // Pads, Drums
  const std::string saved = ReadIni();
  EXPECT_THAT(saved, ::testing::HasSubstr("[PORTNAMES]\nMIDIINPORT=Pads\nMIDIINNAME=Pads\n"
                                          "MIDIOUTPORT=Drums\nMIDIOUTNAME=Drums\n"));
  TForm1& moved = Make(
      {.sources = {"Piano", "Organ", "Pads"}, .destinations = {"Drums", "Synth"}, .ini = {}});
  EXPECT_EQ(SelectedEntry(*Controls(moved).lbInPorts), "Pads");
  EXPECT_EQ(SelectedEntry(*Controls(moved).lbOutPorts), "Drums");
  ASSERT_TRUE(moved.close());
  EXPECT_THAT(ReadIni(), ::testing::HasSubstr("MIDIINPORT=2\nMIDIOUTPORT=1\n"));

  TForm1& away =
      Make({.sources = {"Piano", "Organ"}, .destinations = {"Synth", "Organ"}, .ini = {}});
  EXPECT_EQ(SelectedEntry(*Controls(away).lbInPorts), "");
  EXPECT_EQ(SelectedEntry(*Controls(away).lbOutPorts), "");
  Replug({"Piano", "Organ", "Keyboard", "Pads"}, {"Synth", "Organ", "Drums"});
  EXPECT_EQ(SelectedEntry(*Controls(away).lbInPorts), "Pads");
  EXPECT_EQ(SelectedEntry(*Controls(away).lbOutPorts), "Drums");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DevicesTest, SavedPositionsTheFirstListsCannotShowAreSelectedWhenThePortsCome) {
  TForm1& form = Make({.sources = {}, .destinations = {}, .ini = Ports(1, 2)});
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "");
  Replug({"Keyboard"}, {"Synth"});  // not far enough yet
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "");
  Replug({"Keyboard", "Pads"}, {"Synth", "Drums"});
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "Pads");
  EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), "Drums");
  EXPECT_TRUE(boxes_.empty());
}

// The sequencer stood in while no JACK server ran; a server starts. The window moves to it while
// stopped (never under a running relay), and the choice follows by its listed text, as PipeWire's
// bridge lists the sequencer's ports under their sequencer names.
TEST_F(DevicesTest, SystemStandingInForJackGivesWayToItWhileStopped) {
  TForm1& form = Make({.ini = Ports(1, 0), .stands_in_for_jack = true});  // Pads, our own output
  MemoryMidiSystem* jack = nullptr;
  better_system_ = [&jack]() -> std::unique_ptr<MidiSystem> {
    auto fresh = std::make_unique<MemoryMidiSystem>();
    fresh->sources = {"Through", "Pads"};
    fresh->destinations = {"Through"};
    jack = fresh.get();
    return fresh;
  };
  form.btnStartClick();
  ASSERT_EQ(form.RunningState(), RunState::kRunning);
  QTest::qWait(1300);  // a retry passes while running
  EXPECT_EQ(jack, nullptr);
  form.btnStartClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return jack != nullptr; }, 3000));
  EXPECT_EQ(&Session(form).System(), jack);
  EXPECT_THAT(Entries(*Controls(form).lbInPorts), ElementsAreArray({"Through", "Pads"}));
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "Pads");
  EXPECT_EQ(Controls(form).lbOutPorts->currentRow(), 0);
  EXPECT_TRUE(boxes_.empty());
  form.btnStartClick();
  EXPECT_EQ(form.RunningState(), RunState::kRunning);
  EXPECT_THAT(jack->calls, ::testing::Contains("connect-in Pads"));
}

TEST_F(DevicesTest, TheTwoSidesOfABridgedPortAreRefusedAsOnePort) {
  TForm1& form = Make({.sources = {"Keyboard", "Through (capture)"},
                       .destinations = {"Synth", "Through (playback)"},
                       .ini = Ports(1, 2)});
  Midi().bridged = {{"Through (capture)", "seq 14:0"}, {"Through (playback)", "seq 14:0"}};
  Replug(Midi().sources, Midi().destinations);  // listed again, now with what the bridge says
  ASSERT_EQ(SelectedEntry(*Controls(form).lbInPorts), "Through (capture)");
  Controls(form).btnStart->click();
  EXPECT_THAT(BoxTexts(), ElementsAreArray({QStringLiteral(
                              "The MIDI Out port is the MIDI In port: its messages would come "
                              "back in an endless loop.")}));
  EXPECT_EQ(form.RunningState(), RunState::kStopped);
  boxes_.clear();
  form.OutPorts().Select(1);  // Synth
  Controls(form).btnStart->click();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(form.RunningState(), RunState::kRunning);
}

}  // namespace
}  // namespace varnok::test
