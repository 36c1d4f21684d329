// The window relaying on a real JACK server: a private jackd with the dummy driver and a test
// peer whose source feeds the window's input and whose sink takes its output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ActivityLights.h"
#include "FormControls.h"
#include "HintTracker.h"
#include "JackEnvironment.h"
#include "JackPeer.h"
#include "JackSystem.h"
#include "MainUnit.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new JackEnvironment);

int RowOf(const QListWidget& list, const std::string& text) {
  const auto found = list.findItems(QString::fromStdString(text), Qt::MatchExactly);
  return found.isEmpty() ? -1 : list.row(found.front());
}

class JackWindowTest : public ::testing::Test {
 protected:
  ~JackWindowTest() override {
    if (!form_) return;
    const auto settings = SettingsPath(*form_);
    form_.reset();
    std::filesystem::remove(settings);
  }

  // A window on the private server, relaying from the peer's source to its sink.
  void StartBetween(JackPeer& peer) {
    ASSERT_TRUE(SharedJackServerRunning()) << "jackd did not start";
    ASSERT_TRUE(peer.Ok()) << "the JACK test peer could not open its client";
    auto jack = JackSystem::Open();
    ASSERT_TRUE(jack) << "no JACK client could be opened on the private server";
    TForm1Options options;
    options.session = std::make_unique<ThruSession>(std::move(jack), SystemTable::Compiled());
    options.settings_path = std::filesystem::temp_directory_path() /
                            ("varnok-ui-jack-" + std::to_string(::getpid()) + ".ini");
    options.presenter = [this](QWidget&, const BoxMessage& m) { boxes_.push_back(m); };
    form_ = std::make_unique<TForm1>(std::move(options));
    TForm1& form = *form_;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const int source = RowOf(*Controls(form).lbInPorts, peer.SourceName());
    const int sink = RowOf(*Controls(form).lbOutPorts, peer.SinkName());
    ASSERT_GE(source, 0);
    ASSERT_GE(sink, 1);  // after the first entry, our own port
    form.InPorts().Select(source);
    form.OutPorts().Select(sink);
    Controls(form).btnStart->click();
    ASSERT_TRUE(boxes_.empty());
    ASSERT_EQ(form.RunningState(), RunState::kRunning);
    ASSERT_TRUE(peer.WaitConnected(5s));
  }

  std::vector<BoxMessage> boxes_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(JackWindowTest, StartRelaysAndAChannelBoxDropsOnTheRunningRelay) {
  JackPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartBetween(peer));
  TForm1& form = *form_;

  peer.Send({{0x90, 0x3C, 0x64}});
  EXPECT_EQ(peer.Take(1, 2s), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));

  QTest::mouseClick(Controls(form).chn1, Qt::LeftButton);
  ASSERT_TRUE(Controls(form).chn1->isChecked());
  // Channel 1 drops; channel 2 passes behind it and shows that the first one had its chance.
  peer.Send({{0x90, 0x3C, 0x64}, {0x91, 0x3E, 0x50}});
  auto got = peer.Take(1, 2s);
  for (auto& late : peer.Take(2, 200ms)) got.push_back(late);
  EXPECT_EQ(got, (std::vector<Bytes>{{0x91, 0x3E, 0x50}}));

  Controls(form).btnStart->click();
  EXPECT_EQ(form.RunningState(), RunState::kStopped);
  // Stop ends the two notes the relay sounded, then nothing passes.
  EXPECT_EQ(peer.Take(2, 2s), (std::vector<Bytes>{{0x80, 0x3C, 0x40}, {0x81, 0x3E, 0x40}}));
  peer.Send({{0x91, 0x3E, 0x50}});
  EXPECT_TRUE(peer.Take(1, 300ms).empty());
}

// What the lights saw while the counts since Start reached `received`, and for 200 ms after.
struct Seen {
  bool in = false;
  bool out = false;
};
Seen WatchLights(ActivityLights& lights, uint64_t received) {
  Seen seen;
  QElapsedTimer clock;
  clock.start();
  std::optional<qint64> counted;
  while (clock.elapsed() < 5000 && (!counted || clock.elapsed() < *counted + 200)) {
    QTest::qWait(5);
    seen.in |= lights.InLight().Lit();
    seen.out |= lights.OutLight().Lit();
    if (!counted && lights.SinceStart().received >= received) counted = clock.elapsed();
  }
  return seen;
}

// The lights and counts follow what the relay does on the real server: a message that passes
// lights In and Out; one the filter drops lights In only and is counted as dropped.
TEST_F(JackWindowTest, LightsAndCountsFollowWhatPassesAndWhatTheFilterDrops) {
  JackPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartBetween(peer));
  TForm1& form = *form_;
  ActivityLights& lights = Activity(form);
  ASSERT_TRUE(lights.Poll().isActive());
  // The peer's probes, which showed the connection made, are the run's first messages. PipeWire
  // makes a link live some cycles after it is made, so more than one may have passed the relay
  // (one lost on its way to the sink, the next one sent), and one may still be on its way. A
  // marker sent behind them comes round once all have passed; the counts below are on top.
  const Bytes marker{0xB2, 0x10, 0x00};
  peer.Send({marker});
  ASSERT_EQ(peer.Take(1, 2s), (std::vector<Bytes>{marker}));
  const RelayCounters& relayed = Session(form).GetRelay().Counters();
  ASSERT_TRUE(QTest::qWaitFor([&] { return lights.SinceStart().passed == relayed.sent.load(); }));
  const ActivityCounts base = lights.SinceStart();
  ASSERT_EQ(base, (ActivityCounts{base.received, base.received, 0})) << "a probe did not pass";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !lights.InLight().Lit() && !lights.OutLight().Lit(); }));
  const auto on_top = [&](uint64_t received, uint64_t passed, uint64_t dropped) {
    return ActivityCounts{base.received + received, base.passed + passed, dropped};
  };

  peer.Send({{0x90, 0x3C, 0x64}});
  Seen passed = WatchLights(lights, base.received + 1);
  EXPECT_EQ(peer.Take(1, 2s), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
  EXPECT_TRUE(passed.in);
  EXPECT_TRUE(passed.out);
  EXPECT_EQ(lights.SinceStart(), on_top(1, 1, 0));

  QTest::mouseClick(Controls(form).chn2, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !lights.InLight().Lit() && !lights.OutLight().Lit(); }));
  peer.Send({{0x91, 0x3E, 0x50}});
  Seen dropped = WatchLights(lights, base.received + 2);
  EXPECT_TRUE(dropped.in);
  EXPECT_FALSE(dropped.out) << "a message the filter drops lit Out";
  EXPECT_EQ(lights.SinceStart(), on_top(2, 1, 1));
  EXPECT_TRUE(peer.Take(1, 100ms).empty());
  EXPECT_EQ(HintTracker::HintFor(lights.InLight()).tooltip,
            QStringLiteral("Since Start: %1 received, %2 passed, 1 dropped by the filter")
                .arg(base.received + 2)
                .arg(base.passed + 1));

  Controls(form).btnStart->click();  // the counts of the run stay; the lights go out
  EXPECT_FALSE(lights.Poll().isActive());
  EXPECT_FALSE(lights.InLight().Lit());
  EXPECT_EQ(lights.SinceStart(), on_top(2, 1, 1));
}

}  // namespace
}  // namespace varnok::test
