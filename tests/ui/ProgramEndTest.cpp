// How a run ends: each way runs the window's close sequence once, and the event loop then ends
// with its status, modal boxes' loops too. Each case runs the application's own event loop,
// which the end must stop; a guard stops it with status 99 if nothing does.
#include <gmock/gmock.h>

#include <QApplication>
#include <QTest>
#include <csignal>

#include "About.h"
#include "ProgramEnd.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

using ::testing::HasSubstr;

constexpr int kNothingEnded = 99;

class ProgramEndTest : public WindowTest {
 protected:
  // Runs the application's event loop with `during` called from inside it; the loop's status.
  int RunUntilTheEnd(const std::function<void()>& during) {
    ProgramEnd end(WindowEnding(Form()));
    QTimer::singleShot(0, during);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kNothingEnded); });
    guard.start(5000);
    return QCoreApplication::exec();
  }
};

TEST_F(ProgramEndTest, SignalsAndTheSessionManagersQuitSaveAndEndTheLoop) {
  struct Case {
    const char* how;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"SIGTERM", [] { std::raise(SIGTERM); }},
      {"SIGHUP", [] { std::raise(SIGHUP); }},
      {"SIGINT", [] { std::raise(SIGINT); }},
      {"the session manager's quit",
       [] {
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TForm1& form = Make({.ini = "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=2\n"});
    Controls(form).chn7->setChecked(true);
    Controls(form).btnStart->click();
    std::filesystem::remove(ini_path_);
    EXPECT_EQ(RunUntilTheEnd(c.end), 0);
    EXPECT_TRUE(form.HasEnded());
    EXPECT_THAT(ReadIni(), HasSubstr("CHANNEL7=1"));
    EXPECT_FALSE(Session(form).IsOpen(Direction::kIn));
    EXPECT_TRUE(boxes_.empty());
  }
}

// The loop ends though a modal box runs its own: the box's showing ends with the program.
TEST_F(ProgramEndTest, AnOpenAboutBoxEndsWithTheProgram) {
  TForm1& form = Make();
  std::filesystem::remove(ini_path_);
  const int status = RunUntilTheEnd([&] {
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });  // from inside the box's loop
    form.lblAboutClick();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(AboutBox, nullptr);
  EXPECT_THAT(ReadIni(), HasSubstr("[PORTS]"));
}

// The window's own close ends the loop too.
TEST_F(ProgramEndTest, TheWindowsCloseEndsTheLoopOnceItHasSaved) {
  TForm1& form = Make();
  EXPECT_EQ(RunUntilTheEnd([&] { form.close(); }), 0);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace varnok::test
