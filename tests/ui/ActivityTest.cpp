// The In and Out lights, their counts and the tray icon's looks, over the in-memory MIDI system:
// when the timer behind the lights runs, how long a flash lasts, and how often the tray icon
// may flash. The lights on a real JACK server are in JackWindowTest.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QTest>

#include "ActivityLights.h"
#include "HintTracker.h"
#include "ProgramIcons.h"
#include "TrayResidence.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

const char* const kPorts = "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n";

class ActivityTest : public WindowTest {
 protected:
  TForm1& MakeRunning() {
    TForm1& form = Make({.ini = kPorts});
    Tray(form).Hosts().SetForTest(/*xembed=*/false, /*status_notifier=*/true);
    Controls(form).btnStart->click();
    EXPECT_EQ(form.RunningState(), RunState::kRunning);
    return form;
  }
  ActivityLights& Lights() { return Activity(Form()); }
  void Minimise() {
    Form().setWindowState(Form().windowState() | Qt::WindowMinimized);
    QCoreApplication::processEvents();  // the queued trip to the tray
    QCoreApplication::processEvents();  // and the lights' look at what shows them now
  }
  bool Polling() {
    QCoreApplication::processEvents();
    return Lights().Poll().isActive();
  }
  // Runs `each` after every tick of the lights' timer for `ms` of wall time.
  void EveryTick(int ms, const std::function<void(qint64 since_start)>& each) {
    QElapsedTimer clock;
    clock.start();
    const auto c = QObject::connect(&Lights().Poll(), &QTimer::timeout, [&] { each(clock.elapsed()); });
    while (clock.elapsed() < ms) QTest::qWait(5);
    QObject::disconnect(c);
  }
};

// The timer that reads the counters runs only while the thru runs and the window or the tray
// icon shows them: an idle program that shows nothing is never woken by it.
TEST_F(ActivityTest, TheTimerRunsOnlyWhileRunningAndShown) {
  TForm1& form = Make({.ini = kPorts});
  Tray(form).Hosts().SetForTest(/*xembed=*/false, /*status_notifier=*/true);
  EXPECT_FALSE(Polling()) << "stopped, shown";
  Controls(form).btnStart->click();
  EXPECT_TRUE(Polling()) << "running, shown";
  Minimise();
  ASSERT_TRUE(Tray(form).IconUp());
  EXPECT_TRUE(Polling()) << "running, in the tray";
  form.btnStartClick();
  EXPECT_FALSE(Polling()) << "stopped, in the tray";
  form.btnStartClick();
  EXPECT_TRUE(Polling()) << "started from the tray";
  Tray(form).mnSetupClick();
  EXPECT_TRUE(Polling()) << "running, shown again";
  Tray(form).Hosts().SetForTest(/*xembed=*/false, /*status_notifier=*/false);
  Minimise();
  ASSERT_FALSE(Tray(form).IconUp());
  EXPECT_FALSE(Polling()) << "running, minimised to the taskbar: nothing shows the lights";
  form.showNormal();
  EXPECT_TRUE(Polling()) << "running, restored";
  Controls(form).btnStart->click();
  EXPECT_FALSE(Polling()) << "stopped again";
  EXPECT_FALSE(Lights().InLight().Lit());
  EXPECT_FALSE(Lights().OutLight().Lit());
}

// A flash lasts 80 ms from the tick that sees the message; a message at every tick keeps the
// light lit. The ticks are timed by the test's clock, read just after the lights read theirs.
// A quiet thru is looked at less often.
TEST_F(ActivityTest, AFlashLastsAbout80MsAndAStreamKeepsItLit) {
  MakeRunning();
  const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
  int streamed_ticks = 0, unlit_in_stream = 0;
  Midi().Inject(note);
  EveryTick(600, [&](qint64) {
    ++streamed_ticks;
    if (!Lights().InLight().Lit() || !Lights().OutLight().Lit()) ++unlit_in_stream;
    Midi().Inject(note);
  });
  EXPECT_GT(streamed_ticks, 2);
  EXPECT_EQ(unlit_in_stream, 0);

  // One more, then silence: lit while less than 80 ms have passed since the tick that saw it.
  std::optional<qint64> seen;
  std::vector<std::pair<qint64, bool>> after;  // ms since that tick, lit
  Midi().Inject(note);
  EveryTick(400, [&](qint64 t) {
    if (!seen)
      seen = t;
    else
      after.emplace_back(t - *seen, Lights().InLight().Lit());
  });
  ASSERT_FALSE(after.empty());
  for (const auto& [ms, lit] : after) {
    if (ms < 70) {
      EXPECT_TRUE(lit) << ms << " ms after";
    } else if (ms > 90) {
      EXPECT_FALSE(lit) << ms << " ms after";
    }
  }
  EXPECT_FALSE(after.back().second);

  // A quiet second slows the timer down; the next message lights In and speeds it up again.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Lights().Poll().interval() == ActivityLights::kQuietPollMs; }, 3000));
  Midi().Inject(note);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Lights().InLight().Lit(); }, 2000));
  EXPECT_EQ(Lights().Poll().interval(), ActivityLights::kPollMs);
}

// The counts since Start, in both lights' tooltips, with no status text of their own: the
// status bar keeps showing the hints alone. A Start counts from zero; a Stop keeps the counts.
TEST_F(ActivityTest, CountsSinceStartInTheTooltips) {
  TForm1& form = MakeRunning();
  QTest::mouseClick(Controls(form).chn2, Qt::LeftButton);
  for (std::vector<uint8_t> m : {std::vector<uint8_t>{0x90, 0x3C, 0x64}, {0x91, 0x3C, 0x64}, {0xFE}})
    Midi().Inject(m);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Lights().SinceStart().received == 3; }, 2000));
  EXPECT_EQ(Lights().SinceStart(), (ActivityCounts{3, 1, 2}));
  const QString text = ActivityLights::CountsText({3, 1, 2});
  EXPECT_EQ(text, "Since Start: 3 received, 1 passed, 2 dropped by the filter");
  for (ActivityLight* light : {&Lights().InLight(), &Lights().OutLight()})
    EXPECT_EQ(HintTracker::HintFor(*light), (Hint{text, QString()}));

  Controls(form).btnStart->click();
  EXPECT_EQ(Lights().SinceStart(), (ActivityCounts{3, 1, 2}));
  Midi().Inject({0x90, 0x3C, 0x64});  // the input is closed: nothing is counted
  Controls(form).btnStart->click();
  EXPECT_EQ(Lights().SinceStart(), (ActivityCounts{}));
  Midi().Inject({0x90, 0x3D, 0x64});
  ASSERT_TRUE(QTest::qWaitFor([&] { return Lights().SinceStart().received == 1; }, 2000));
  EXPECT_EQ(Lights().SinceStart(), (ActivityCounts{1, 1, 0}));
}

// What the MIDI system refused or lost is counted beside, where there was any.
TEST_F(ActivityTest, RefusalsAndLossesAreCountedInTheTooltips) {
  MakeRunning();
  Midi().output_full = true;
  Midi().Inject({0x90, 0x3C, 0x64});
  Midi().output_full = false;
  Midi().Inject({0x80, 0x3C, 0x40});
  Bump(Midi().AttachedRelay()->Counters().overruns);  // as a back end reports lost input
  ASSERT_TRUE(QTest::qWaitFor([&] { return Lights().SinceStart().lost == 1; }, 2000));
  EXPECT_EQ(Lights().SinceStart(), (ActivityCounts{2, 1, 0, 1, 1}));
  EXPECT_EQ(ActivityLights::CountsText(Lights().SinceStart()),
            "Since Start: 2 received, 1 passed, 0 dropped by the filter, 1 refused by the MIDI "
            "output; input lost by the MIDI system once");
}

bool Shows(const QSystemTrayIcon& icon, IconLook look) {
  return icon.icon().cacheKey() == TrayIcon(look).cacheKey();
}

// The tray icon: greyed while stopped, the program icon while running, and while running in the
// tray a flash on activity, at most once in kTrayFlashEveryMs however dense the stream.
TEST_F(ActivityTest, TheTrayIconShowsTheStateAndFlashesAFewTimesASecond) {
  TForm1& form = Make({.ini = kPorts});
  Tray(form).Hosts().SetForTest(/*xembed=*/false, /*status_notifier=*/true);
  Minimise();  // the icon is made as it first goes up, with the look of the moment
  ASSERT_TRUE(Tray(form).IconUp());
  const QSystemTrayIcon& icon = *Tray(form).LMDTrayIcon1;
  EXPECT_TRUE(Shows(icon, IconLook::kStopped));
  form.btnStartClick();
  EXPECT_TRUE(Shows(icon, IconLook::kProgram));

  int flashes = 0;
  bool was_lit = false;
  QElapsedTimer stream;
  stream.start();
  EveryTick(1300, [&](qint64) {
    Midi().Inject({0xB0, 0x07, 0x40});
    const bool lit = Shows(icon, IconLook::kActivity);
    EXPECT_TRUE(lit || Shows(icon, IconLook::kProgram));
    if (lit && !was_lit) ++flashes;
    was_lit = lit;
  });
  const qint64 streamed = stream.elapsed();
  EXPECT_GE(flashes, 2);
  EXPECT_LE(flashes, streamed / ActivityLights::kTrayFlashEveryMs + 1);

  form.btnStartClick();  // from the tray menu: greyed at once, even mid-flash
  EXPECT_TRUE(Shows(icon, IconLook::kStopped));
}

// Each look is the program icon at every hicolor size, with the signal recoloured: grey for
// stopped, green for activity; no trace of the running orange is left in either.
TEST(TrayIcons, EachLookAtEveryHicolorSizeWithItsOwnSignalColour) {
  const QImage program = TrayIcon(IconLook::kProgram).pixmap(128).toImage();
  auto orange = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() > 200 && c.red() > 230 && c.green() > 150 && c.green() < 200 && c.blue() < 80)
          ++n;
      }
    return n;
  };
  ASSERT_GT(orange(program), 100);
  for (IconLook look : {IconLook::kProgram, IconLook::kStopped, IconLook::kActivity}) {
    const QIcon& icon = TrayIcon(look);
    for (int size : kHicolorSizes)
      EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    if (look == IconLook::kProgram) continue;
    const QImage image = icon.pixmap(128).toImage();
    EXPECT_NE(image, program);
    EXPECT_EQ(orange(image), 0);
  }
}

}  // namespace
}  // namespace varnok::test
