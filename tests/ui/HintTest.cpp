// Hints: the status bar text and the tooltip for every part of the window, stopped and running
// (when the port lists are disabled), and the hover caption of "About...".
#include <gmock/gmock.h>

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>

#include "HintTracker.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

// The hint tests place the real cursor, call Poll themselves and compare the status bar with the
// expected text. Tooltips take a separate path: RestPointerOn sends the help event directly, and
// WaitForNoTooltip clears the result before the next row is tried. The table runs twice on one
// form, first stopped and then running. The caption test sends mouse moves to the widgets instead
// and never polls.
struct Row {
  const char* over;  // a control's name
  QPoint at;         // within that control; (-1, -1): its centre
  QString tooltip;   // empty: none
  QString status;
};

// What Qt sends once the pointer rests on `global`, to the control under it.
void RestPointerOn(TForm1& form, QPoint global) {
  // childAt expects form coordinates and gives null where no child lies, in which case the form
  // itself receives the event. Qt passes a tooltip event that a widget leaves unaccepted on to its
  // parent.
  QWidget* under = form.childAt(form.mapFromGlobal(global));
  if (!under) under = &form;
  QHelpEvent help(QEvent::ToolTip, under->mapFromGlobal(global), global);
  QApplication::sendEvent(under, &help);
}

// hideText may hide the tip only after a short delay, so this polls for up to 100 times 10 ms,
// about a second, and then returns even if the tip is still showing.
void WaitForNoTooltip() {
  QToolTip::hideText();
  for (int i = 0; i < 100 && QToolTip::isVisible(); ++i) QTest::qWait(10);
}

class HintTest : public WindowTest {};

TEST_F(HintTest, StatusBarAndTooltipFollowThePointer) {
  const QString in = "Select MIDI In Port", out = "Select MIDI Out Port",
                chan = "Select channels you want to filter",
                kind = "Select messages you want to filter";
  const std::vector<Row> rows = {
      {"lbInPorts", {-1, -1}, "MIDI In ports", in},
      {"lbOutPorts", {-1, -1}, "MIDI Out ports", out},
      {"grbChanFilter", {110, 100}, "Channel Filter", chan},
      {"chn5", {-1, -1}, "Channel Filter", chan},
      {"chn16", {-1, -1}, "Channel Filter", chan},
      {"grbMsFilter", {220, 100}, "Message Filter", kind},
      {"filt1", {-1, -1}, "Message Filter", kind},
      {"filt7", {-1, -1}, "Message Filter", kind},  // disabled
      {"btnStart", {-1, -1}, "Start/Stop", "Starts or Stops MIDI Thru"},
      {"lblAbout", {-1, -1}, "", "Click here to know about the program"},
      {"Panel1", {3, 3}, "", ""},
      {"Panel2", {3, 3}, "", ""},
      {"Label3", {-1, -1}, "", ""},
      {"Label4", {-1, -1}, "", ""},
      {"StatusBar1", {-1, -1}, "", ""},
      {"centralwidget", {4, 4}, "", ""},  // the window's background
  };
  TForm1& form = Make();
  for (bool running : {false, true}) {
    if (running) {
      Controls(form).btnStart->click();
      // If Start had failed, the second pass would merely repeat the stopped one, so the test ends
      // here unless the lists are really disabled.
      ASSERT_FALSE(Controls(form).lbInPorts->isEnabled());
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.over) + (running ? ", running" : ", stopped"));
      auto* control = form.findChild<QWidget*>(row.over);
      ASSERT_NE(control, nullptr);
      // A negative x picks the control's centre; otherwise the point, such as (110, 100), counts
      // from the control's own top left corner.
      const QPoint global =
          control->mapToGlobal(row.at.x() < 0 ? control->rect().center() : row.at);
      QCursor::setPos(global);
      Hints(form).Poll();
      EXPECT_EQ(Controls(form).StatusBar1->currentMessage(), row.status);
      EXPECT_EQ(Hints(form).ApplicationHint(), row.status);

      RestPointerOn(form, global);
      if (row.tooltip.isEmpty()) {
        EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();
      } else {
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), row.tooltip);
      }
      // A tip left over from this row would make the next row's visibility check fail or pass
      // wrongly.
      WaitForNoTooltip();
    }
  }
}

TEST_F(HintTest, PointerOutsideTheWindowClearsTheStatusBar) {
  TForm1& form = Make();
  QCursor::setPos(Controls(form).btnStart->mapToGlobal(Controls(form).btnStart->rect().center()));
  Hints(form).Poll();
  // The bar must hold text first, or finding it empty at the end would prove nothing.
  ASSERT_FALSE(Controls(form).StatusBar1->currentMessage().isEmpty());
  QCursor::setPos(form.frameGeometry().bottomRight() + QPoint(20, 20));
  Hints(form).Poll();
  EXPECT_TRUE(Controls(form).StatusBar1->currentMessage().isEmpty());
}

TEST_F(HintTest, AboutCaptionChangesWhileThePointerIsOverIt) {
  TForm1& form = Make();
  // The two captions differ in length, so the geometry is kept to show that the label neither
  // moves nor resizes.
  const QRect place = Controls(form).lblAbout->geometry();
  QTest::mouseMove(Controls(form).lblAbout, Controls(form).lblAbout->rect().center());
  EXPECT_EQ(Controls(form).lblAbout->text(), "click me... ;-)");
  // A second move inside the label must keep the hover caption, not toggle it back.
  QTest::mouseMove(Controls(form).lblAbout, Controls(form).lblAbout->rect().center() + QPoint(5, 0));
  EXPECT_EQ(Controls(form).lblAbout->text(), "click me... ;-)");
  QTest::mouseMove(Controls(form).btnStart, Controls(form).btnStart->rect().center());
  EXPECT_EQ(Controls(form).lblAbout->text(), "About...");
  EXPECT_EQ(Controls(form).lblAbout->geometry(), place);
}

}  // namespace
}  // namespace varnok::test
