// The production message box: a real modal QMessageBox owned by the window. And the caption bar
// that the boxes bring where Qt would draw their frames itself (Wayland without server frames).
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "About.h"
#include "MessageBoxes.h"
#include "OwnCaption.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

TEST(MessageBoxTest, ErrorBoxIsAModalBoxOwnedByTheWindowWithOneOkButtonAndNoIcon) {
  auto midi = std::make_unique<MemoryMidiSystem>();  // no ports at all
  TForm1Options options;
  options.session = std::make_unique<ThruSession>(std::move(midi));
  options.settings_path = "/nonexistent-dir/setup.ini";
  TForm1 form(std::move(options));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  WithModal(
      [&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), &form);
        EXPECT_EQ(box->windowTitle(), "Error!");
        EXPECT_EQ(box->text(), "No MIDI In Port!");
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->buttons().size(), 1);
        box->button(QMessageBox::Ok)->click();
      },
      [&] { Controls(form).btnStart->click(); });
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The close would fail to write; saving is not what this test is about.
  form.hide();
}

// The boxes' own caption bar: the whole caption above the contents, which move down by the bar,
// a close button, no frame of Qt's (with its minimise button) and no minimise of its own.
TEST(OwnCaptionTest, TheWholeCaptionAboveTheContentsAndACloseButton) {
  QWidget owner;
  struct Case {
    const char* caption;
    std::function<std::unique_ptr<QDialog>()> make;
    const char* below;  // a control that must sit below the bar
  };
  const Case cases[] = {
      {"About Varnok MIDI Thru...", [&] { return std::make_unique<TAboutBox>(owner); }, "OKButton"},
      {"Error!",
       [&] {
         return std::make_unique<QMessageBox>(QMessageBox::NoIcon, "Error!", "No MIDI In Port!",
                                              QMessageBox::Ok, &owner);
       },
       "qt_msgbox_label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    std::unique_ptr<QDialog> box = c.make();
    const QSize plain = box->size();
    AddCaptionBar(*box);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    auto* bar = box->findChild<QWidget*>("CaptionBar");
    auto* caption = box->findChild<QLabel*>("Caption");
    auto* close = box->findChild<QToolButton*>("CloseButton");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(caption, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(box->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(caption->text(), c.caption);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, box->width(), bar->height()));
    // The caption, centred, clears the close button on the right.
    const int text = caption->fontMetrics().horizontalAdvance(caption->text());
    EXPECT_LE((box->width() + text) / 2, close->x()) << "box " << box->width();
    if (qobject_cast<TAboutBox*>(box.get())) {
      EXPECT_EQ(box->size(), plain + QSize(0, bar->height()));
    }
    auto* below = box->findChild<QWidget*>(c.below);
    ASSERT_NE(below, nullptr);
    EXPECT_GE(below->mapTo(box.get(), QPoint(0, 0)).y(), bar->height());
    box->setWindowTitle("Another caption");
    EXPECT_EQ(caption->text(), "Another caption");
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(box->isVisible());
  }
}

}  // namespace
}  // namespace varnok::test
