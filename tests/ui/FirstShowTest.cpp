// The window as it first comes up: restored from setup.ini, laid out without cut captions,
// centred, with the focus on Start; and a later showing that repeats nothing.
#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "About.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

// Most tests build the window through Make, some with setup.ini text, and then read the real
// widgets, the port lists' selection and the session's flag word. Make has to come first, because
// Controls and Session work on the form it returns. The caption test measures each text in its
// widget's own font and compares it with the room TextRoom gets from the style. The tab test sends
// real key presses, so its window must be active.
class FirstShowTest : public WindowTest {};

// The width the style leaves a button's caption.
int TextRoom(const QAbstractButton& button) {
  // A style measures from the option, not from the widget. initFrom fills in only general state
  // such as the rectangle and font metrics, so the caption and icon are copied by hand.
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  if (qobject_cast<const QCheckBox*>(&button))
    return button.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &button).width();
  // The push button's contents hold icon and text together, so the icon and a gap of 4 come off.
  // With a 16 pixel icon, contents 80 wide leave 60 for the caption.
  const int icon = button.icon().isNull() ? 0 : button.iconSize().width() + 4;
  return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width() -
         icon;
}

TEST_F(FirstShowTest, RestoresPortsAndBoxesFromSetupIni) {
  TForm1& form = Make({.ini = "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=2\n[FILTER]\nCHANNEL5=1\n"
                              "CHANNEL16=1\nFILTER3=1\nFILTER8=1\n"});
  // Saved positions are rows counted from 0. Row 0 of the Out list is "Own output", so
  // MIDIOUTPORT=2 means the second entry after it.
  EXPECT_EQ(form.InPorts().Selected(), 1);
  EXPECT_EQ(form.OutPorts().Selected(), 2);
  EXPECT_EQ(Controls(form).lbOutPorts->item(0)->text(), "Own output");
  EXPECT_TRUE(Controls(form).chn5->isChecked());
  EXPECT_TRUE(Controls(form).chn16->isChecked());
  EXPECT_TRUE(Controls(form).filt3->isChecked());
  EXPECT_FALSE(Controls(form).filt7->isChecked());  // no FILTER7 key clears the design's tick
  EXPECT_FALSE(Controls(form).filt7->isEnabled());
  // The relay's flag word equals the boxes.
  EXPECT_EQ(Session(form).Flags().Word(), ChannelBit(5) | ChannelBit(16) | KindBit(3) | KindBit(8));
  EXPECT_EQ(form.focusWidget(), Controls(form).btnStart);
}

TEST_F(FirstShowTest, WithoutAFileSelectsTheFirstEntriesAndClearsEveryBox) {
  TForm1& form = Make();
  EXPECT_EQ(form.InPorts().Selected(), 0);
  EXPECT_EQ(form.OutPorts().Selected(), 0);
  for (auto* box : form.findChildren<QCheckBox*>())
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  EXPECT_EQ(Session(form).Flags().Word(), 0u);
}

TEST_F(FirstShowTest, ALaterShowingNeitherRefillsNorRereads) {
  TForm1& form = Make({.ini = "[FILTER]\nCHANNEL2=1\n"});
  // The file changes only after Make has loaded it, and with opposite values, so a second read
  // would show up as chn2 clear and chn3 ticked.
  WriteIni("[FILTER]\nCHANNEL2=0\nCHANNEL3=1\n");
  form.hide();
  form.showMinimized();
  form.showNormal();
  EXPECT_EQ(Controls(form).lbInPorts->count(), 2);
  EXPECT_EQ(Controls(form).lbOutPorts->count(), 3);
  EXPECT_TRUE(Controls(form).chn2->isChecked());
  EXPECT_FALSE(Controls(form).chn3->isChecked());
}

TEST_F(FirstShowTest, FixedCentredWindowWithTheStatusBarAlongTheBottom) {
  TForm1& form = Make();
  EXPECT_EQ(form.size(), QSize(489, 528));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.windowTitle(), "Varnok MIDI Thru");
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Controls(form).StatusBar1->geometry(), QRect(0, 509, 489, 19));
  EXPECT_TRUE(Controls(form).StatusBar1->currentMessage().isEmpty());
  const QRect screen = form.screen()->availableGeometry();
  // Centres are rounded to whole pixels, so a distance of 2, such as one pixel on each axis, still
  // counts as centred.
  EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 2);
  const QIcon icon = form.windowIcon();
  for (int size : {16, 24, 32}) EXPECT_EQ(icon.pixmap(size).width(), size);
}

// Every caption fits its control, in the window and in the About box.
TEST_F(FirstShowTest, NoCaptionIsCut) {
  TForm1& form = Make();
  auto check = [](QWidget& root) {
    for (auto* label : root.findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      // A wrapping label's size hint may describe text already broken over lines, so its whole
      // text is measured as one line. Other labels use the hint, which includes their margins.
      const int needed = label->wordWrap() ? label->fontMetrics().horizontalAdvance(label->text())
                                           : label->sizeHint().width();
      EXPECT_LE(needed, label->width()) << label->objectName().toStdString();
      EXPECT_LE(label->fontMetrics().height(), label->height())
          << label->objectName().toStdString();
    }
    for (auto* button : root.findChildren<QAbstractButton*>())
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), TextRoom(*button))
          << button->objectName().toStdString();
    for (auto* group : root.findChildren<QGroupBox*>())
      EXPECT_LE(group->fontMetrics().horizontalAdvance(group->title()) + 16, group->width());
  };
  check(form);
  form.lblAboutMouseMove();  // the hover caption fits as well
  check(form);
  TAboutBox box(form);
  check(box);
}

TEST_F(FirstShowTest, TabFollowsTheKeyboardOrder) {
  TForm1& form = Make();
  form.activateWindow();
  // Without an active window QApplication::focusWidget() is null, and the loop below would
  // dereference it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Controls(form).lbInPorts->setFocus();
  std::vector<QString> order;
  // There are 26 stops: 2 lists, 16 channels, 7 enabled filters and Start. Each name is recorded
  // before Tab is pressed, so the 27th shows the wrap back to lbInPorts.
  for (int i = 0; i < 27; ++i) {
    order.push_back(QApplication::focusWidget()->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  std::vector<QString> expected = {"lbInPorts", "lbOutPorts"};
  for (int n = 1; n <= 16; ++n) expected.push_back(QString("chn%1").arg(n));
  for (int n : {1, 2, 3, 4, 5, 6, 8})
    expected.push_back(QString("filt%1").arg(n));  // filt7 is disabled
  expected.push_back("btnStart");
  expected.push_back("lbInPorts");
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace varnok::test
