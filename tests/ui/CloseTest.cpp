// Closing the window: save, then close both devices and let go of the MIDI system; a setup.ini
// that cannot be written stops the close with the program's error box and leaves everything
// running. When the session ends
// there is nobody to ask: the same close without a box, and the program ends either way.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QTest>

#include "WindowFixture.h"

namespace varnok::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;

class CloseTest : public WindowTest {
 protected:
  // Records in ends_ the statuses that `ended` gives.
  void WatchEnds(TForm1& form) {
    QObject::connect(&form, &TForm1::ended, [this](int status) { ends_.push_back(status); });
  }
  std::vector<int> ends_;
};

TEST_F(CloseTest, ClosingWhileRunningSavesThePortsInUseThenClosesBothDevicesAndTheSystem) {
  TForm1& form = Make({.ini = "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=2\n"});
  Controls(form).chn12->setChecked(true);
  Controls(form).btnStart->click();
  ASSERT_EQ(form.RunningState(), RunState::kRunning);
  Midi().calls.clear();
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(boxes_.empty());
  const std::string saved = ReadIni();
  EXPECT_THAT(saved, HasSubstr("MIDIINPORT=1"));
  EXPECT_THAT(saved, HasSubstr("MIDIOUTPORT=2"));
  EXPECT_THAT(saved, HasSubstr("CHANNEL12=1"));
  EXPECT_THAT(ended_calls_,
              Optional(ElementsAre("sync", "disconnect-in", "sync", "disconnect-out")));
  EXPECT_FALSE(Session(form).IsOpen(Direction::kIn));
  EXPECT_FALSE(Session(form).IsOpen(Direction::kOut));
}

TEST_F(CloseTest, ClosingWhileStoppedSavesAndClosesNothing) {
  TForm1& form = Make();
  Controls(form).lbInPorts->clearSelection();
  EXPECT_TRUE(form.close());
  EXPECT_THAT(ended_calls_, Optional(IsEmpty()));
  EXPECT_THAT(ReadIni(), HasSubstr("MIDIINPORT=-1"));
  EXPECT_TRUE(boxes_.empty());
}

// The controls hold the design state before the first showing; a close then must not replace
// what setup.ini holds.
TEST_F(CloseTest, ClosingBeforeTheFirstShowingLeavesSetupIniAlone) {
  const std::string stored = "[PORTS]\nMIDIINPORT=1\n; kept\n";
  TForm1& form = Make({.ini = stored}, /*show=*/false);
  EXPECT_TRUE(form.close());
  EXPECT_EQ(ReadIni(), stored);
}

TEST_F(CloseTest, ReadOnlySetupIniKeepsTheProgramRunning) {
  const std::string stored = "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n";
  TForm1& form = Make({.ini = stored});
  Controls(form).btnStart->click();
  ASSERT_EQ(form.RunningState(), RunState::kRunning);
  ::chmod(ini_path_.c_str(), 0444);
  ::chmod(dir_.c_str(), 0555);
  {
    FilesAsOrdinaryUser as_user;
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.close());  // each attempt reports again
  }
  const BoxMessage expected{
      "Varnok MIDI Thru", "Unable to write to " + QString::fromStdString(ini_path_.string()) + ".",
      QMessageBox::Critical};
  EXPECT_THAT(boxes_, ElementsAre(expected, expected));
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.RunningState(), RunState::kRunning);
  EXPECT_EQ(Controls(form).btnStart->text(), "Stop");
  Midi().Inject({0x90, 0x3C, 0x64});
  EXPECT_EQ(Midi().delivered.size(), 1u);  // still relaying
  EXPECT_EQ(ReadIni(), stored);

  ::chmod(dir_.c_str(), 0755);
  ::chmod(ini_path_.c_str(), 0644);
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(Session(form).IsOpen(Direction::kIn));
  EXPECT_THAT(ReadIni(), HasSubstr("FILTER8=0"));
}

TEST_F(CloseTest, SessionEndSavesAndClosesBothDevicesWithoutABox) {
  TForm1& form = Make({.ini = "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=2\n"});
  WatchEnds(form);
  Controls(form).filt3->setChecked(true);
  Controls(form).btnStart->click();
  Midi().calls.clear();
  form.CloseForSessionEnd();
  EXPECT_THAT(ends_, ElementsAre(0));
  EXPECT_THAT(ReadIni(), HasSubstr("FILTER3=1"));
  EXPECT_THAT(ended_calls_,
              Optional(ElementsAre("sync", "disconnect-in", "sync", "disconnect-out")));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(form.HasEnded());

  // It runs once: a second end, or the window's close after it, saves nothing more.
  std::filesystem::remove(ini_path_);
  form.CloseForSessionEnd();
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(std::filesystem::exists(ini_path_));
  EXPECT_THAT(ends_, ElementsAre(0));
}

TEST_F(CloseTest, SessionEndWithAnUnwritableSetupIniKeepsTheOldFileAndEndsAllTheSame) {
  const std::string stored = "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n";
  TForm1& form = Make({.ini = stored});
  WatchEnds(form);
  Controls(form).btnStart->click();
  ::chmod(ini_path_.c_str(), 0444);
  ::chmod(dir_.c_str(), 0555);
  ::testing::internal::CaptureStderr();
  {
    FilesAsOrdinaryUser as_user;
    form.CloseForSessionEnd();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, HasSubstr("Unable to write to " + ini_path_.string() + "."));
  EXPECT_TRUE(boxes_.empty());  // nothing may stop the session
  EXPECT_THAT(ends_, ElementsAre(1));
  EXPECT_EQ(ReadIni(), stored);
  EXPECT_FALSE(Session(form).IsOpen(Direction::kIn));
  EXPECT_FALSE(Session(form).IsOpen(Direction::kOut));
}

// The window's own close ends the program too, once it has saved.
TEST_F(CloseTest, TheWindowsCloseEndsTheProgramOnlyWhenItSaved) {
  TForm1& form = Make();
  WatchEnds(form);
  WriteIni("[PORTS]\n");
  ::chmod(ini_path_.c_str(), 0444);
  {
    FilesAsOrdinaryUser as_user;
    EXPECT_FALSE(form.close());
  }
  EXPECT_TRUE(ends_.empty());
  ::chmod(ini_path_.c_str(), 0644);
  EXPECT_TRUE(form.close());
  EXPECT_THAT(ends_, ElementsAre(0));
}

}  // namespace
}  // namespace varnok::test
