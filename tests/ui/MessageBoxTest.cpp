// The production message box: a real modal QMessageBox owned by the window.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "MessageBoxes.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

TEST(MessageBoxTest, ErrorBoxIsAModalBoxOwnedByTheWindowWithOneOkButtonAndNoIcon) {
  auto midi = std::make_unique<MemoryMidiSystem>();  // no ports at all
  TForm1Options options;
  options.system = std::move(midi);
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
      [&] { form.btnStart->click(); });
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The close would fail to write; saving is not what this test is about.
  form.hide();
}

}  // namespace
}  // namespace varnok::test
