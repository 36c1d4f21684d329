// The About box: one per opening, modal and centred over the main window (hidden or not), the
// ways it closes and the one that does not, the single-box rule and the mail link.
#include <gmock/gmock.h>

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include "About.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

// Opens the About box from a real main window and inspects it while it is up. Each fixture test
// gives WithModal two callbacks: the second opens the box, the first receives it and must close it
// before the test can go on. What is seen inside is either checked there or copied to locals for
// checks afterwards, as closing destroys the box. The AboutBox pointer is checked against the box
// while it is open and against null once it has gone.
class AboutTest : public WindowTest {};

TAboutBox& AsAboutBox(QWidget& modal) {
  auto* box = qobject_cast<TAboutBox*>(&modal);
  EXPECT_NE(box, nullptr);
  return *box;
}

TEST_F(AboutTest, OpensModalCentredOverTheWindowWithFocusOnOk) {
  TForm1& form = Make();
  // QPointer turns null when its object is deleted, so the check after closing tells a destroyed
  // box from one merely hidden.
  QPointer<TAboutBox> shown;
  WithModal(
      [&](QWidget& modal) {
        TAboutBox& box = AsAboutBox(modal);
        shown = &box;
        EXPECT_EQ(AboutBox, &box);
        EXPECT_EQ(box.parentWidget(), &form);
        EXPECT_TRUE(box.isModal());
        EXPECT_EQ(box.windowTitle(), "About Varnok MIDI Thru...");
        EXPECT_EQ(box.size(), QSize(296, 211));
        // 235 / 255 is about 0.922; the tolerance spans a little over two steps of 1/255.
        EXPECT_NEAR(box.windowOpacity(), 235.0 / 255.0, 0.01);
        EXPECT_EQ(box.palette().color(QPalette::Window), QColor(160, 160, 164));
        EXPECT_EQ(box.ProductName->text(), "Varnok MIDI Thru v1.1");
        EXPECT_EQ(box.Comments->text(), "Freeware");
        EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
        // The expected place comes from the box's own function, so this checks which rectangles
        // are used; AboutPlacement checks the arithmetic.
        EXPECT_EQ(box.pos(),
                  TAboutBox::CentredOver(form.frameGeometry(), box.frameGeometry().size()));
        EXPECT_EQ(box.focusWidget(), box.OKButton);
        box.OKButton->click();
      },
      [&] { QTest::mouseClick(Controls(form).lblAbout, Qt::LeftButton); });
  EXPECT_TRUE(shown.isNull());  // destroyed after closing
  EXPECT_EQ(AboutBox, nullptr);
  EXPECT_TRUE(form.findChildren<TAboutBox*>().isEmpty());
}

TEST_F(AboutTest, OkEnterAndACloseRequestCloseTheBoxButEscDoesNot) {
  struct Case {
    const char* how;
    std::function<void(TAboutBox&)> close;
  };
  // Return goes to the button, while the keypad's Enter goes to the box itself, which must act on
  // it without the button's help.
  const std::vector<Case> cases = {
      {"OK", [](TAboutBox& b) { QTest::mouseClick(b.OKButton, Qt::LeftButton); }},
      {"Enter", [](TAboutBox& b) { QTest::keyClick(b.OKButton, Qt::Key_Return); }},
      {"Enter on the box",
       [](TAboutBox& b) { QTest::keyClick(&b, Qt::Key_Enter, Qt::KeypadModifier); }},
      // The title bar's close button and Alt+F4 reach the box as a close request.
      {"close request", [](TAboutBox& b) { b.close(); }},
  };
  TForm1& form = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Starts false, so a callback that never ran fails the test too.
    bool open_after_esc = false;
    WithModal(
        [&](QWidget& modal) {
          TAboutBox& box = AsAboutBox(modal);
          // Esc is tried on the focused button and on the box, as either could handle it.
          QTest::keyClick(box.OKButton, Qt::Key_Escape);
          QTest::keyClick(&box, Qt::Key_Escape);
          open_after_esc = box.isVisible() && QApplication::activeModalWidget() == &box;
          c.close(box);
        },
        [&] { form.lblAboutClick(); });
    EXPECT_TRUE(open_after_esc);
    EXPECT_EQ(AboutBox, nullptr);
  }
}

TEST_F(AboutTest, ASecondRequestCreatesNoSecondBox) {
  TForm1& form = Make();
  int boxes_while_open = 0;
  WithModal(
      [&](QWidget& modal) {
        form.lblAboutClick();  // returns at once
        boxes_while_open = 0;
        // topLevelWidgets lists hidden windows too, so a second box that was created but never
        // shown would still be counted.
        for (QWidget* w : QApplication::topLevelWidgets())
          if (qobject_cast<TAboutBox*>(w)) ++boxes_while_open;
        EXPECT_EQ(AboutBox, &modal);
        modal.close();
      },
      [&] { form.lblAboutClick(); });
  EXPECT_EQ(boxes_while_open, 1);
}

TEST_F(AboutTest, CentredOverTheHiddenWindowsLastPlace) {
  TForm1& form = Make();
  form.move(300, 200);
  // Read before hiding: this is the place the box must still use.
  const QRect last = form.frameGeometry();
  form.hide();
  QPoint placed, expected;
  WithModal(
      [&](QWidget& modal) {
        placed = modal.pos();
        expected = TAboutBox::CentredOver(last, modal.frameGeometry().size());
        EXPECT_FALSE(form.isVisible());
        modal.close();
      },
      [&] { form.lblAboutClick(); });
  EXPECT_EQ(placed, expected);
}

TEST(AboutPlacement, CentredOverRoundsTowardZeroAndStaysOnScreen) {
  struct Case {
    QRect owner;
    QSize box;
    QPoint expected;
  };
  // First case: x = 100 + (489 - 296) / 2 = 196, y = 50 + (528 - 211) / 2 = 208. In the second,
  // rounding down would give (99, 244). The last fits its box, but the owner's own place makes the
  // result (-25, -55), which is raised to (0, 0).
  const std::vector<Case> cases = {
      {{100, 50, 489, 528}, {296, 211}, {196, 208}},   // (193 / 2, 317 / 2) rounded down
      {{200, 300, 100, 100}, {301, 211}, {100, 245}},  // -201 / 2 is -100, not -101
      {{0, 0, 100, 100}, {301, 211}, {0, 0}},          // never negative
      {{-50, -80, 100, 100}, {50, 50}, {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TAboutBox::CentredOver(c.owner, c.box), c.expected)
        << c.owner.x() << "," << c.owner.y();
}

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public Q_SLOTS:
  // Qt finds this slot by the name given to setUrlHandler, so a rename must be made there as well.
  void Open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(AboutTest, MailLinkOpensANewMailAndTheBoxStaysOpen) {
  TForm1& form = Make();
  UrlRecorder recorder;
  // Takes mailto links inside the process, so the click starts no mail program.
  QDesktopServices::setUrlHandler("mailto", &recorder, "Open");
  bool still_open = false;
  QString address;
  WithModal(
      [&](QWidget& modal) {
        TAboutBox& box = AsAboutBox(modal);
        address = box.lbEmail->text();
        QTest::mouseClick(box.lbEmail, Qt::LeftButton);
        still_open = box.isVisible();
        box.close();
      },
      [&] { form.lblAboutClick(); });
  // The handler holds for the whole process; removing it before the checks means the ASSERT's
  // early return cannot leave it set.
  QDesktopServices::unsetUrlHandler("mailto");
  EXPECT_TRUE(still_open);
  EXPECT_EQ(address, "midi-thru@varnok.example");
  ASSERT_EQ(recorder.opened.size(), 1u);
  const QUrl& url = recorder.opened.front();
  EXPECT_EQ(url.toString(), "mailto:midi-thru@varnok.example?subject=Varnok MIDI Thru");
  EXPECT_EQ(url.path(), address);
  EXPECT_EQ(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), "Varnok MIDI Thru");
}

}  // namespace
}  // namespace varnok::test

#include "AboutTest.moc"
