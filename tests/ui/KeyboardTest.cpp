// Enter on any control of the window presses Start, unless Shift, Ctrl or Alt is held.
#include <QTest>

#include "WindowFixture.h"

namespace varnok::test {
namespace {

// Each case drives the real window: it gives one control the focus, sends it a key and reads the
// outcome from RunningState(), the check boxes and the recorded boxes.
class KeyboardTest : public WindowTest {};

TEST_F(KeyboardTest, EnterWithoutModifiersPressesStart) {
  struct Case {
    const char* on;
    Qt::Key key;
    Qt::KeyboardModifiers held;
    bool starts;
  };
  // Keypad Enter arrives with Qt::KeypadModifier set, which must not count as a held modifier: a
  // plain comparison with Qt::NoModifier would fail the second and fourth rows.
  const std::vector<Case> cases = {
      {"lbInPorts", Qt::Key_Return, Qt::NoModifier, true},
      {"lbOutPorts", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"chn3", Qt::Key_Return, Qt::NoModifier, true},
      {"filt2", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"btnStart", Qt::Key_Return, Qt::NoModifier, true},
      {"lbInPorts", Qt::Key_Return, Qt::ShiftModifier, false},
      {"chn3", Qt::Key_Return, Qt::ControlModifier, false},
      {"filt2", Qt::Key_Return, Qt::AltModifier, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.on) + (c.starts ? "" : " with a modifier"));
    // A window per case, since Enter on one left running would stop it; input 0 and output 1 are
    // both listed, so Start passes its checks.
    TForm1& form = Make({.ini = "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n"});
    auto* control = form.findChild<QWidget*>(c.on);
    control->setFocus();
    QTest::keyClick(control, c.key, c.held);
    EXPECT_EQ(form.RunningState(), c.starts ? RunState::kRunning : RunState::kStopped);
    // Enter must not tick the focused box, whether or not it started the thru.
    EXPECT_FALSE(Controls(form).chn3->isChecked());
    EXPECT_FALSE(Controls(form).filt2->isChecked());
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(KeyboardTest, EnterStopsWhenRunning) {
  TForm1& form = Make();
  Controls(form).btnStart->click();
  // Without this check a failed Start would go unnoticed, as the window would be stopped at the
  // end anyway.
  ASSERT_EQ(form.RunningState(), RunState::kRunning);
  QTest::keyClick(Controls(form).chn9, Qt::Key_Return);
  EXPECT_EQ(form.RunningState(), RunState::kStopped);
}

}  // namespace
}  // namespace varnok::test
