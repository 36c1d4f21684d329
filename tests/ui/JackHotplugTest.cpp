// The window on a real JACK server while ports, clients and the server itself come and go.
// Each test runs its own private server (jackd, or PipeWire in the PipeWire tier), since they
// stop it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FormControls.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "JackSystem.h"
#include "MainUnit.h"
#include "TrayResidence.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

int RowOf(const QListWidget& list, const std::string& text) {
  const auto found = list.findItems(QString::fromStdString(text), Qt::MatchExactly);
  return found.isEmpty() ? -1 : list.row(found.front());
}

int CountOf(const QListWidget& list, const std::string& text) {
  return static_cast<int>(list.findItems(QString::fromStdString(text), Qt::MatchExactly).size());
}

std::string SelectedEntry(const QListWidget& list) {
  const auto rows = list.selectionModel()->selectedRows();
  return rows.isEmpty() ? "" : list.item(rows.front().row())->text().toStdString();
}

// The loss box as the user reads it, for the server this tier runs.
std::string LossText(const JackServer& server) {
  return std::string(server.Kind() == "pipewire" ? "The PipeWire" : "The JACK") +
         " server has stopped. MIDI Thru starts again by itself as soon as the server and its "
         "MIDI ports are back.";
}

class JackHotplug : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<JackServer>();
    ASSERT_TRUE(server_->Running()) << server_->Kind() << " did not start: " << server_->Failure();
    peer_ = std::make_unique<JackPeer>();
    ASSERT_TRUE(peer_->Ok()) << "the JACK test peer could not open its client";
  }

  // The window on `system` (null: JACK), with setup.ini holding `ini`.
  void ShowWindow(std::unique_ptr<MidiSystem> system = nullptr, const std::string& ini = "") {
    if (!system) system = JackSystem::Open();
    ASSERT_TRUE(system) << "no JACK client could be opened on the private server";
    TForm1Options options;
    options.session = std::make_unique<ThruSession>(std::move(system), SystemTable::Compiled());
    options.settings_path = std::filesystem::temp_directory_path() /
                            ("varnok-ui-hotplug-" + std::to_string(::getpid()) + ".ini");
    std::filesystem::remove(options.settings_path);
    if (!ini.empty()) std::ofstream(options.settings_path) << ini;
    options.presenter = [this](QWidget&, const BoxMessage& m) { boxes_.push_back(m); };
    form_ = std::make_unique<TForm1>(std::move(options));
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    Tray(*form_).Timer1->stop();  // the window stays on screen
  }

  // Lets the window's event loop run until the lists show `name`.
  bool Listed(const QListWidget& list, const std::string& name) {
    return QTest::qWaitFor([&] { return RowOf(list, name) >= 0; }, 5000);
  }

  // The window itself selected the peer's ports, and Start relays through them.
  void ExpectPeerSelectedAndStartRelays(uint8_t value) {
    EXPECT_EQ(SelectedEntry(*Controls(*form_).lbInPorts), peer_->SourceName());
    EXPECT_EQ(SelectedEntry(*Controls(*form_).lbOutPorts), peer_->SinkName());
    boxes_.clear();
    Controls(*form_).btnStart->click();
    EXPECT_TRUE(boxes_.empty());
    ASSERT_EQ(form_->RunningState(), RunState::kRunning);
    ASSERT_TRUE(peer_->WaitConnected(5s));
    EXPECT_TRUE(Relays(value));
  }

  // Kills the server under a running relay; true once the window has stopped with one box.
  bool LoseServer() {
    server_->Kill();
    if (!QTest::qWaitFor([&] { return form_->RunningState() == RunState::kStopped; }, 5000)) return false;
    QTest::qWait(300);  // no second box comes
    return boxes_.size() == 1 && boxes_[0].text.toStdString() == LossText(*server_);
  }

  void TearDown() override {
    if (!form_) return;
    const auto ini = SettingsPath(*form_);
    form_.reset();
    std::filesystem::remove(ini);
  }

  // Selects the peer's ports and starts; succeeds when the relay runs and its connections are
  // live, and otherwise says which step failed.
  ::testing::AssertionResult StartOnPeer() {
    const int in = RowOf(*Controls(*form_).lbInPorts, peer_->SourceName());
    const int out = RowOf(*Controls(*form_).lbOutPorts, peer_->SinkName());
    if (in < 0 || out < 1)
      return ::testing::AssertionFailure() << "the peer's ports are not listed: rows " << in
                                           << ", " << out;
    form_->InPorts().Select(in);
    form_->OutPorts().Select(out);
    Controls(*form_).btnStart->click();
    if (!boxes_.empty())
      return ::testing::AssertionFailure() << "Start showed \"" << boxes_[0].text.toStdString()
                                           << "\"";
    if (form_->RunningState() != RunState::kRunning) return ::testing::AssertionFailure() << "not running";
    if (!peer_->WaitConnected(5s))
      return ::testing::AssertionFailure()
             << "no probe came round in 5 s: " << peer_->ConnectionState();
    return ::testing::AssertionSuccess();
  }

  // What passes now, end to end; otherwise what came instead.
  ::testing::AssertionResult Relays(uint8_t value) {
    const Bytes sent{0xB0, 0x07, value};
    peer_->Send({sent});
    const auto got = peer_->Take(1, 2s);
    if (got == std::vector<Bytes>{sent}) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "sent B0 07 " << int(value) << ", took";
    for (const auto& message : got) {
      failure << " [";
      for (const auto byte : message) failure << " " << std::hex << int(byte) << std::dec;
      failure << " ]";
    }
    return failure << (got.empty() ? " nothing in 2 s; " : "; ") << peer_->ConnectionState();
  }

  // Lets the window's event loop run until the peer's ports are connected again.
  bool Reattached() {
    return QTest::qWaitFor([&] { return peer_->WaitConnected(5ms); }, 5000);
  }

  std::unique_ptr<JackServer> server_;
  std::unique_ptr<JackPeer> peer_;
  std::vector<BoxMessage> boxes_;
  std::unique_ptr<TForm1> form_;  // goes first
};

TEST_F(JackHotplug, VanishedClientOrPortIsAttachedAgainWithNoActionByTheUser) {
  ShowWindow();
  ASSERT_TRUE(StartOnPeer());
  ASSERT_TRUE(Relays(1));

  // The whole client quits in the middle of a stream; another client comes up first and
  // stands where it stood, then it starts again under the same name, further down the list.
  peer_->Send({{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}});
  peer_.reset();
  QTest::qWait(200);
  EXPECT_EQ(form_->RunningState(), RunState::kRunning);
  JackPeer intruder("intruder");
  ASSERT_TRUE(intruder.Ok()) << "the JACK test client \"intruder\" could not open";
  QTest::qWait(200);
  EXPECT_EQ(jack_port_connected(jack_port_by_name(intruder.Client(), "intruder:source")), 0)
      << "the thru took the port that stands where its own stood";
  peer_ = std::make_unique<JackPeer>();
  ASSERT_TRUE(peer_->Ok()) << "the JACK test peer could not open its client";
  ASSERT_TRUE(Reattached());
  EXPECT_TRUE(Relays(2));
  EXPECT_EQ(jack_port_connected(jack_port_by_name(intruder.Client(), "intruder:source")), 0);
  EXPECT_EQ(jack_port_connected(jack_port_by_name(intruder.Client(), "intruder:sink")), 0);

  // Only the destination goes away and comes back.
  peer_->UnregisterSink();
  QTest::qWait(200);
  peer_->RegisterSink();
  ASSERT_TRUE(Reattached());
  EXPECT_TRUE(Relays(3));

  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(form_->RunningState(), RunState::kRunning);
  Controls(*form_).btnStart->click();
  EXPECT_EQ(form_->RunningState(), RunState::kStopped);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(JackHotplug, ListsFollowTheServerWhileStoppedOnly) {
  ShowWindow();
  TForm1& form = *form_;
  form.InPorts().Select(RowOf(*Controls(form).lbInPorts, peer_->SourceName()));
  form.OutPorts().Select(RowOf(*Controls(form).lbOutPorts, peer_->SinkName()));
  {
    JackPeer late("late");
    ASSERT_TRUE(late.Ok());
    // Its two ports register one after the other, and the lists follow each.
    ASSERT_TRUE(Listed(*Controls(form).lbInPorts, "late:source"));
    ASSERT_TRUE(Listed(*Controls(form).lbOutPorts, "late:sink"));
    EXPECT_GE(RowOf(*Controls(form).lbOutPorts, "late:sink"), 1);
    EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), peer_->SourceName());
    EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), peer_->SinkName());
    QTest::qWait(200);  // every registration has been heard: still one entry each
    for (const auto* name : {"late:source", "peer:source"})
      EXPECT_EQ(CountOf(*Controls(form).lbInPorts, name), 1);
    for (const auto* name : {"late:sink", "peer:sink"})
      EXPECT_EQ(CountOf(*Controls(form).lbOutPorts, name), 1);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf(*Controls(form).lbInPorts, "late:source") < 0; }, 5000));

  ASSERT_TRUE(StartOnPeer());
  JackPeer later("later");
  ASSERT_TRUE(later.Ok());
  QTest::qWait(300);
  EXPECT_LT(RowOf(*Controls(form).lbInPorts, "later:source"), 0);
  Controls(form).btnStart->click();
  EXPECT_GE(RowOf(*Controls(form).lbInPorts, "later:source"), 0);
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), peer_->SourceName());
  EXPECT_TRUE(boxes_.empty());
}

// Each loss stops the running thru with one box. The thru stays the user's: it starts again by
// itself once the server and its ports are back, unless the user pressed Start or Stop meanwhile.
TEST_F(JackHotplug, EachServerLossStopsTheThruWithOneBoxAndItComesBackByItself) {
  ShowWindow();
  TForm1& form = *form_;
  ASSERT_TRUE(StartOnPeer());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(Relays(static_cast<uint8_t>(round)));
    // A shutdown and a crash in turn.
    if (round % 2)
      server_->Crash();
    else
      server_->Kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.RunningState() == RunState::kStopped; }, 5000));
    // The peer's client of the dead server goes before the window tries to open a new one:
    // libjack cannot close a dead server's client after a client open was tried.
    peer_.reset();
    QTest::qWait(300);  // no second box comes
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text.toStdString(), LossText(*server_));
    EXPECT_EQ(boxes_[0].caption, "Error!");
    EXPECT_EQ(Controls(form).btnStart->text(), "Start");
    EXPECT_TRUE(Controls(form).lbInPorts->isEnabled());
    EXPECT_TRUE(Controls(form).lbOutPorts->isEnabled());
    EXPECT_EQ(Controls(form).lbInPorts->count(), 0);  // a server that is gone has no ports
    EXPECT_FALSE(Session(form).IsOpen(Direction::kIn));
    EXPECT_FALSE(Session(form).IsOpen(Direction::kOut));
    EXPECT_TRUE(Session(form).Waiting());
    boxes_.clear();
    // In every third round the user presses Start with no server: the lists stay empty, Start
    // asks for a port, and the thru no longer waits.
    const bool user_started = round % 3 == 2;
    if (user_started) {
      Controls(form).btnStart->click();
      EXPECT_EQ(form.RunningState(), RunState::kStopped);
      EXPECT_FALSE(Session(form).Waiting());
      boxes_.clear();
    }

    // A server runs again: the lists fill by themselves, with the choice from before.
    ASSERT_TRUE(server_->Start()) << server_->Failure();
    peer_ = std::make_unique<JackPeer>();
    ASSERT_TRUE(peer_->Ok()) << "the JACK test peer could not open its client";
    ASSERT_TRUE(Listed(*Controls(form).lbInPorts, peer_->SourceName()));
    ASSERT_TRUE(Listed(*Controls(form).lbOutPorts, peer_->SinkName()));
    if (user_started) {
      EXPECT_EQ(form.RunningState(), RunState::kStopped);
      EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), peer_->SourceName());
      EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), peer_->SinkName());
      Controls(form).btnStart->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.RunningState() == RunState::kRunning; }, 5000));
    EXPECT_TRUE(boxes_.empty());
    ASSERT_TRUE(peer_->WaitConnected(5s));
  }
  ASSERT_TRUE(Relays(0x7F));
  // Stop and close work on the last server as on the first.
  Controls(form).btnStart->click();
  EXPECT_EQ(form.RunningState(), RunState::kStopped);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(form.close());
}

// On a desktop the ALSA bridge and the hardware ports appear after the server: the chosen ports
// come back well after the window has found the server again.
TEST_F(JackHotplug, ChosenPortsComingBackLateAfterTheServerAreSelectedAgain) {
  ShowWindow();
  TForm1& form = *form_;
  ASSERT_TRUE(StartOnPeer());
  ASSERT_TRUE(Relays(1));
  peer_.reset();
  ASSERT_TRUE(LoseServer()) << boxes_.size() << " boxes";
  ASSERT_TRUE(server_->Start()) << server_->Failure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Session(form).System().Lost(); }, 5000));
  QTest::qWait(1500);
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), "");  // away, not forgotten
  EXPECT_EQ(form.RunningState(), RunState::kStopped);  // waiting for them
  peer_ = std::make_unique<JackPeer>();
  ASSERT_TRUE(peer_->Ok());
  ASSERT_TRUE(Listed(*Controls(form).lbInPorts, peer_->SourceName()));
  ASSERT_TRUE(Listed(*Controls(form).lbOutPorts, peer_->SinkName()));
  EXPECT_EQ(SelectedEntry(*Controls(form).lbInPorts), peer_->SourceName());
  EXPECT_EQ(SelectedEntry(*Controls(form).lbOutPorts), peer_->SinkName());
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.RunningState() == RunState::kRunning; }, 5000));
  ASSERT_TRUE(peer_->WaitConnected(5s));
  EXPECT_TRUE(Relays(2));
}

// A program that autostarts before the audio session: no server at first, then the server and
// its clients come. The saved positions are selected once the lists can show them; the filter
// boxes are as setup.ini has them and nothing starts by itself.
TEST_F(JackHotplug, ProgramStartedBeforeTheServerFindsItAndSelectsTheSavedPorts) {
  peer_.reset();
  server_->Kill();
  // NoMidiSystem as the program makes when nothing can be reached (on a machine with a
  // sequencer it would make the sequencer stand in, which other tests cover).
  ShowWindow(std::make_unique<NoMidiSystem>(),
             "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=2\n[FILTER]\nCHANNEL3=1\n");
  TForm1& form = *form_;
  EXPECT_EQ(Controls(form).lbInPorts->count(), 0);
  EXPECT_EQ(Controls(form).lbOutPorts->count(), 1);

  ASSERT_TRUE(server_->Start()) << server_->Failure();
  JackPeer first("first");
  ASSERT_TRUE(first.Ok());
  ASSERT_TRUE(Listed(*Controls(form).lbInPorts, first.SourceName()));
  peer_ = std::make_unique<JackPeer>("second");
  ASSERT_TRUE(peer_->Ok());
  ASSERT_TRUE(Listed(*Controls(form).lbInPorts, peer_->SourceName()));
  ASSERT_TRUE(Listed(*Controls(form).lbOutPorts, peer_->SinkName()));
  EXPECT_EQ(RowOf(*Controls(form).lbInPorts, peer_->SourceName()), 1);
  EXPECT_TRUE(Controls(form).chn3->isChecked());
  EXPECT_EQ(form.RunningState(), RunState::kStopped);
  EXPECT_TRUE(boxes_.empty());
  ExpectPeerSelectedAndStartRelays(3);
}

}  // namespace
}  // namespace varnok::test
