// The tray residence on the offscreen platform, which has no tray of its own: the tests say
// whether the desktop has one. There Qt's icon is a StatusNotifierItem, as on Wayland. The real
// trays, XEmbed on X11 and StatusNotifierItem hosts on the session bus, are the desktop tier.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "About.h"
#include "HintTracker.h"
#include "TrayResidence.h"
#include "WindowFixture.h"

namespace varnok::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Until `done` holds or `ms` have passed, handling events meanwhile.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    QTest::qWait(10);
  }
  return true;
}

class TrayTest : public WindowTest {
 protected:
  TForm1& MakeWithTray(Rig setup = {}) {
    TForm1& form = Make(std::move(setup));
    SetTray(true);
    return form;
  }
  // A StatusNotifierItem host comes or goes.
  void SetTray(bool there) { Tray().Hosts().SetForTest(/*xembed=*/false, there); }
  TrayResidence& Tray() { return test::Tray(Form()); }

  // What the window manager's minimise button does to the window.
  void Minimise() {
    Form().setWindowState(Form().windowState() | Qt::WindowMinimized);
    QCoreApplication::processEvents();
  }
  bool InTray() { return Tray().IconUp() && Form().isHidden(); }
  bool Shown() { return !Tray().IconUp() && Form().isVisible() && !Form().isMinimized(); }
};

TEST_F(TrayTest, MenuItemsCaptionsHintsAndTheBoldDefault) {
  MakeWithTray();
  QMenu& menu = *Tray().PopupMenu1;
  struct Item {
    QAction* action;
    QString caption;
    QString hint;
  };
  const std::vector<Item> items = {
      {Tray().mnSetup, "&MIDI Setup", "Setup MIDI Ports"},
      {Tray().mnStartStop, "Start MIDI Thru", ""},
      {Tray().mnAbout, "About...", ""},
      {Tray().mnExit, "&Close", "Close Varnok MIDI Thru"},
  };
  ASSERT_EQ(menu.actions().size(), 4);
  // The pointer has been in the program before its menu opens, as on the icon that opens it.
  // A menu takes a move for one only once the pointer is a few pixels from where it was as the
  // menu opened; Qt 6.8 takes that from the application's last mouse event (6.4 from
  // QCursor::pos()), and before the first one the distance overflows, so the menu ignores the
  // first six moves.
  QTest::mouseMove(&Form(), QPoint(1, 1));
  EXPECT_EQ(Tray().LMDTrayIcon1, nullptr);  // made when it first goes up
  Minimise();
  ASSERT_TRUE(InTray());
  EXPECT_EQ(Tray().LMDTrayIcon1->contextMenu(), &menu);
  Tray().mnSetupClick();
  EXPECT_EQ(menu.defaultAction(), Tray().mnSetup);
  EXPECT_TRUE(Tray().mnSetup->font().bold());

  // Highlighting an item puts its hint in the status bar, and an item without one clears it;
  // the window's own pointer tracking leaves it alone while the menu is open.
  menu.popup(QPoint(600, 300));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].caption.toStdString());
    EXPECT_EQ(menu.actions()[static_cast<qsizetype>(i)], items[i].action);
    EXPECT_EQ(items[i].action->text(), items[i].caption);
    QTest::mouseMove(&menu, menu.actionGeometry(items[i].action).center());
    ASSERT_TRUE(WaitFor([&] { return menu.activeAction() == items[i].action; }));
    EXPECT_EQ(Controls(Form()).StatusBar1->currentMessage(), items[i].hint);
    Hints(Form()).Poll();
    EXPECT_EQ(Hints(Form()).ApplicationHint(), items[i].hint);
  }
  menu.hide();
}

// The access keys M and C choose their items in the open menu.
TEST_F(TrayTest, AccessKeysChooseMidiSetupAndClose) {
  MakeWithTray();
  Minimise();
  ASSERT_TRUE(InTray());
  QMenu& menu = *Tray().PopupMenu1;
  menu.popup(QPoint(600, 300));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  QTest::keyClick(&menu, Qt::Key_M);
  EXPECT_TRUE(WaitFor([&] { return Shown(); }));

  Minimise();
  ASSERT_TRUE(InTray());
  menu.popup(QPoint(600, 300));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  QTest::keyClick(&menu, Qt::Key_C);
  EXPECT_THAT(ReadIni(), HasSubstr("[PORTS]"));
}

TEST_F(TrayTest, MinimisingGoesToTheTrayAndMidiSetupComesBack) {
  TForm1& form = MakeWithTray();
  Controls(form).lbOutPorts->setFocus();
  EXPECT_FALSE(Tray().IconUp());  // down until the first minimise
  EXPECT_EQ(Tray().Tooltip(), kTooltipStopped);

  Minimise();
  EXPECT_TRUE(InTray());
  EXPECT_EQ(Tray().LMDTrayIcon1->toolTip(), kTooltipStopped);
  Minimise();  // minimised already: nothing more happens
  EXPECT_TRUE(InTray());

  Tray().mnSetup->trigger();
  EXPECT_TRUE(Shown());
  EXPECT_EQ(form.focusWidget(), Controls(form).lbOutPorts);  // focus comes back where it was
  Tray().mnSetupClick();                           // shown already: nothing changes
  EXPECT_TRUE(Shown());

  // The icon, a StatusNotifierItem here: its host's Activate (Qt's Trigger, a click) is what a
  // double-click is on an XEmbed tray, "&MIDI Setup"; the middle button does nothing.
  struct Click {
    QSystemTrayIcon::ActivationReason reason;
    bool comes_back;
  };
  for (Click c : {Click{QSystemTrayIcon::Trigger, true}, Click{QSystemTrayIcon::MiddleClick, false},
                  Click{QSystemTrayIcon::DoubleClick, true}}) {
    SCOPED_TRACE(c.reason);
    Minimise();
    ASSERT_TRUE(InTray());
    ASSERT_EQ(Tray().IconProtocol(), TrayProtocol::kStatusNotifier);
    Q_EMIT Tray().LMDTrayIcon1->activated(c.reason);
    EXPECT_EQ(Shown(), c.comes_back);
    EXPECT_EQ(InTray(), !c.comes_back);
  }
}

// Timer1 minimises once, 1500 ms after the window is first on screen: a compositor ignores a
// minimise asked for before the window's first frame. A minimise and a return before it fires
// do not disarm it; after it has fired the window stays where the user puts it.
TEST_F(TrayTest, StartUpMinimiseFiresOnceOnly) {
  Rig setup;
  setup.startup_minimise = true;
  TForm1& form = Make(setup, /*show=*/false);
  SetTray(true);
  form.show();
  ASSERT_FALSE(form.windowHandle()->isExposed());  // the window system answers later
  EXPECT_FALSE(Tray().Timer1->isActive());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(Tray().Timer1->isActive());
  EXPECT_TRUE(Tray().Timer1->isSingleShot());
  EXPECT_EQ(Tray().Timer1->interval(), 1500);
  EXPECT_TRUE(Shown());

  Minimise();
  ASSERT_TRUE(InTray());
  Tray().mnSetupClick();
  ASSERT_TRUE(Shown());
  EXPECT_TRUE(WaitFor([&] { return InTray(); }));  // the timer still fires
  EXPECT_FALSE(Tray().Timer1->isActive());

  Tray().mnSetupClick();
  QTest::qWait(kStartupMinimiseMs + 300);
  EXPECT_TRUE(Shown());
}

TEST_F(TrayTest, TooltipAndStartStopItemFollowTheRunningState) {
  TForm1& form = MakeWithTray({.ini = "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n"});
  auto state = [&] {
    const QString tooltip = Tray().LMDTrayIcon1 ? Tray().LMDTrayIcon1->toolTip() : Tray().Tooltip();
    return std::vector<QString>{tooltip, Tray().mnStartStop->text(), Controls(form).btnStart->text()};
  };
  // From the window while the icon is down: the tooltip is kept for the icon's next showing.
  Controls(form).btnStart->click();
  EXPECT_THAT(state(), ElementsAre(kTooltipRunning, "Stop MIDI Thru", "Stop"));
  Minimise();
  ASSERT_TRUE(InTray());
  EXPECT_EQ(Tray().LMDTrayIcon1->toolTip(), kTooltipRunning);

  // From the tray menu: the window stays hidden.
  Tray().mnStartStop->trigger();
  EXPECT_THAT(state(), ElementsAre(kTooltipStopped, "Start MIDI Thru", "Start"));
  EXPECT_FALSE(Session(form).IsOpen(Direction::kIn));
  Tray().mnStartStop->trigger();
  EXPECT_THAT(state(), ElementsAre(kTooltipRunning, "Stop MIDI Thru", "Stop"));
  EXPECT_TRUE(InTray());

  // A Start that fails changes neither.
  Tray().mnStartStop->trigger();
  Controls(form).lbInPorts->clearSelection();
  Tray().mnStartStop->trigger();
  EXPECT_THAT(BoxTexts(), ElementsAre("Please select MIDI In Port!"));
  EXPECT_THAT(state(), ElementsAre(kTooltipStopped, "Start MIDI Thru", "Start"));
  EXPECT_TRUE(InTray());
}

TEST_F(TrayTest, AboutFromTheTrayLeavesTheWindowHidden) {
  MakeWithTray();
  Minimise();
  ASSERT_TRUE(InTray());
  WithModal(
      [&](QWidget& modal) {
        EXPECT_NE(qobject_cast<TAboutBox*>(&modal), nullptr);
        EXPECT_TRUE(InTray());
        modal.close();
      },
      [&] { Tray().mnAbout->trigger(); });
  EXPECT_TRUE(InTray());
}

TEST_F(TrayTest, CloseFromTheTraySavesOrStaysInTheTray) {
  TForm1& form = MakeWithTray({.ini = "[PORTS]\nMIDIINPORT=1\nMIDIOUTPORT=2\n"});
  Controls(form).btnStart->click();
  Minimise();
  ASSERT_TRUE(InTray());

  // setup.ini cannot be written: the error box, and everything stays as it was.
  ::chmod(ini_path_.c_str(), 0444);
  ::chmod(dir_.c_str(), 0555);
  {
    FilesAsOrdinaryUser as_user;
    Tray().mnExit->trigger();
  }
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_THAT(boxes_[0].text.toStdString(), HasSubstr("Unable to write to"));
  EXPECT_TRUE(InTray());
  EXPECT_EQ(form.RunningState(), RunState::kRunning);
  EXPECT_TRUE(Session(form).IsOpen(Direction::kIn));

  ::chmod(dir_.c_str(), 0755);
  ::chmod(ini_path_.c_str(), 0644);
  Midi().calls.clear();
  Tray().mnExit->trigger();
  EXPECT_THAT(ReadIni(), HasSubstr("MIDIOUTPORT=2"));
  EXPECT_THAT(ended_calls_,
              ::testing::Optional(ElementsAre("sync", "disconnect-in", "sync", "disconnect-out")));
  EXPECT_EQ(boxes_.size(), 1u);
}

// Without a tray the window never hides: it minimises with its taskbar entry. A tray that comes
// up later takes the minimised window at once; when the tray it sat in goes away for good, the
// window goes back to the taskbar.
TEST_F(TrayTest, WithoutATrayTheWindowStaysReachable) {
  TForm1& form = MakeWithTray();
  SetTray(false);
  Minimise();
  EXPECT_FALSE(Tray().IconUp());
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.isMinimized());

  SetTray(true);  // the panel starts after the program
  EXPECT_TRUE(WaitFor([&] { return InTray(); }));
  EXPECT_EQ(Tray().IconProtocol(), TrayProtocol::kStatusNotifier);

  // Gone for less than the grace time, as when the tray host restarts: nothing happens.
  Tray().TrayLostTimer().setInterval(100);
  SetTray(false);
  EXPECT_TRUE(Tray().TrayLostTimer().isActive());
  QTest::qWait(30);
  SetTray(true);
  EXPECT_FALSE(Tray().TrayLostTimer().isActive());
  QTest::qWait(150);
  EXPECT_TRUE(InTray());

  SetTray(false);
  EXPECT_TRUE(WaitFor([&] { return form.isVisible(); }));
  EXPECT_FALSE(Tray().IconUp());
  EXPECT_TRUE(form.isMinimized());
  // Back from the taskbar, and minimised again: an ordinary minimise now.
  form.showNormal();
  Minimise();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(Tray().IconUp());
  // Qt keeps the icon's protocol for the whole run: a tray of the other kind does not count.
  Tray().Hosts().SetForTest(/*xembed=*/true, /*status_notifier=*/false);
  QTest::qWait(20);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(Tray().IconUp());
}

}  // namespace
}  // namespace varnok::test
