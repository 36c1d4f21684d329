// Start and Stop through the window: the checks with their boxes in order, the two states, and
// the filter boxes acting on a running relay.
#include <gmock/gmock.h>

#include <QCheckBox>
#include <QTest>

#include "WindowFixture.h"

namespace varnok::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

std::string Ports(int in, int out) {
  return "[PORTS]\nMIDIINPORT=" + std::to_string(in) + "\nMIDIOUTPORT=" + std::to_string(out) +
         "\n";
}

struct FailedStart {
  const char* what;
  Rig setup;
  std::vector<std::string> refuse;
  std::function<void(TForm1&)> prepare;
  std::vector<QString> boxes;
};

class StartStopTest : public WindowTest {};

TEST_F(StartStopTest, FailedStartShowsItsBoxesInOrderAndStaysStopped) {
  const std::vector<FailedStart> cases = {
      {"no input ports", {.sources = {}, .ini = Ports(0, 1)}, {}, {}, {"No MIDI In Port!"}},
      // The engine always lists the first output entry; an empty list still meets its check.
      {"empty output list",
       {.ini = Ports(0, 1)},
       {},
       [](TForm1& f) { Controls(f).lbOutPorts->clear(); },
       {"No MIDI Out Port!"}},
      {"saved input past the end", {.ini = Ports(2, 1)}, {}, {}, {"Please select MIDI In Port!"}},
      {"neither selected", {.ini = Ports(-1, -1)}, {}, {}, {"Please select MIDI In Port!"}},
      {"no output selected", {.ini = Ports(1, 3)}, {}, {}, {"Please select MIDI Out Port!"}},
      {"input refuses",
       {.ini = Ports(1, 1)},
       {"Pads"},
       {},
       {"MIDI In port error!", "MIDI In Port error!"}},
      {"output refuses",
       {.ini = Ports(0, 2)},
       {"Drums"},
       {},
       {"MIDI Out port error!", "MIDI Out Port error!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    TForm1& form = Make(c.setup);
    for (const auto& key : c.refuse) Midi().refuse.insert(key);
    if (c.prepare) c.prepare(form);
    Controls(form).btnStart->click();
    EXPECT_THAT(BoxTexts(), ElementsAreArray(c.boxes));
    for (const auto& box : boxes_) {
      EXPECT_EQ(box.caption, "Error!");
      EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    }
    ExpectStopped(form);
  }
}

// A preset makes Start's checks first and shows the same box; what it packs needs both choices.
TEST_F(StartStopTest, PresetMakesStartsChecksAndShowsTheirBox) {
  struct Case {
    const char* what;
    Rig setup;
    std::vector<QString> boxes;
    uint32_t word;
  };
  const std::vector<Case> cases = {
      {"no input ports", {.sources = {}, .ini = Ports(0, 1)}, {"No MIDI In Port!"}, 0},
      {"neither chosen", {.ini = Ports(-1, -1)}, {"Please select MIDI In Port!"}, 0},
      {"both chosen", {.ini = Ports(1, 2)}, {}, 0x12000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    TForm1& form = Make(c.setup);
    EXPECT_EQ(form.PresetEncode(), c.word);
    EXPECT_THAT(BoxTexts(), ElementsAreArray(c.boxes));
    for (const auto& box : boxes_) EXPECT_EQ(box.caption, "Error!");
  }
}

TEST_F(StartStopTest, RefusedInputIsNotFollowedByAnOutputAttempt) {
  Make({.ini = Ports(0, 1)});
  Midi().refuse.insert("Keyboard");
  Controls(Form()).btnStart->click();
  EXPECT_THAT(Midi().calls, Not(Contains(::testing::StartsWith("connect-out"))));
}

TEST_F(StartStopTest, RefusedOutputFreesTheInputForTheNextStart) {
  TForm1& form = Make({.ini = Ports(1, 1)});
  Midi().refuse.insert("Synth");
  Controls(form).btnStart->click();
  EXPECT_THAT(Midi().calls,
              ElementsAreArray({"connect-in Pads", "connect-out Synth", "sync", "disconnect-in"}));
  Midi().refuse.clear();
  boxes_.clear();
  Controls(form).btnStart->click();
  EXPECT_TRUE(boxes_.empty());
  ExpectRunning(form);
}

TEST_F(StartStopTest, StartRunsAndStopStopsWithoutABox) {
  struct Case {
    const char* what;
    Rig setup;
    const char* connect_out;  // null: our own output, which connects nothing
  };
  const std::vector<Case> cases = {
      {"first output entry: our own port", {.ini = Ports(0, 0)}, nullptr},
      {"output position 2 is destination 1", {.ini = Ports(1, 2)}, "connect-out Drums"},
      {"no destinations: the first entry still opens",
       {.destinations = {}, .ini = Ports(0, 0)},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    TForm1& form = Make(c.setup);
    Controls(form).btnStart->click();
    ExpectRunning(form);
    if (c.connect_out)
      EXPECT_THAT(Midi().calls, Contains(std::string(c.connect_out)));
    else
      EXPECT_THAT(Midi().calls, Not(Contains(::testing::StartsWith("connect-out"))));
    Controls(form).btnStart->click();
    ExpectStopped(form);
    Controls(form).btnStart->click();  // and again
    ExpectRunning(form);
    EXPECT_TRUE(boxes_.empty());
  }
}

// If a device is found closed at Stop, the box comes and the window still ends up stopped with
// nothing open: the output is closed even when the input was not open, so Start works again.
TEST_F(StartStopTest, StopWithTheInputAlreadyClosedReportsItAndClosesTheOutput) {
  TForm1& form = Make({.ini = Ports(0, 1)});
  Controls(form).btnStart->click();
  ASSERT_TRUE(form.CloseIn());
  Controls(form).btnStart->click();
  EXPECT_THAT(BoxTexts(), ElementsAreArray({QString("MIDI In Port error!")}));
  ExpectStopped(form);
  boxes_.clear();
  Controls(form).btnStart->click();
  EXPECT_TRUE(boxes_.empty());
  ExpectRunning(form);
}

TEST_F(StartStopTest, FilterBoxesActOnTheNextMessageWhileRunning) {
  TForm1& form = Make({.ini = Ports(0, 1)});
  Controls(form).btnStart->click();
  ASSERT_EQ(form.RunningState(), RunState::kRunning);
  auto passes = [&](std::vector<uint8_t> bytes) {
    Midi().delivered.clear();
    Midi().Inject(std::move(bytes));
    return !Midi().delivered.empty();
  };
  EXPECT_TRUE(passes({0x90, 0x3C, 0x64}));
  EXPECT_EQ(Midi().delivered, std::vector<uint32_t>{0x00643C90u});

  QTest::mouseClick(Controls(form).chn1, Qt::LeftButton);  // by the user
  EXPECT_TRUE(form.ChannelFiltered()[0]);
  EXPECT_FALSE(passes({0x90, 0x3C, 0x64}));
  EXPECT_TRUE(passes({0x91, 0x3C, 0x64}));

  Controls(form).chn1->setChecked(false);  // by the program
  EXPECT_FALSE(form.ChannelFiltered()[0]);
  EXPECT_TRUE(passes({0x90, 0x3C, 0x64}));

  Controls(form).filt3->setChecked(true);
  EXPECT_FALSE(passes({0xB5, 0x07, 0x40}));
  EXPECT_TRUE(passes({0xC5, 0x07}));
  Controls(form).filt3->setChecked(false);
  EXPECT_TRUE(passes({0xB5, 0x07, 0x40}));
}

TEST_F(StartStopTest, ChannelTableFollowsOnlyChannelBoxes) {
  TForm1& form = Make();
  Controls(form).chn5->setChecked(true);
  EXPECT_TRUE(form.ChannelFiltered()[4]);
  // Setting the tick a box already has runs nothing: a table entry set apart stays apart.
  form.ChannelFiltered().Set(4, false);
  Controls(form).chn5->setChecked(true);
  EXPECT_FALSE(form.ChannelFiltered()[4]);
  form.chnClick(Controls(form).grbChanFilter);  // the group box shares the handler and changes nothing
  form.chnClick(Controls(form).filt1);          // a box whose name holds no channel number
  for (int entry = 0; entry < 16; ++entry) EXPECT_FALSE(form.ChannelFiltered()[entry]) << entry;
}

}  // namespace
}  // namespace varnok::test
