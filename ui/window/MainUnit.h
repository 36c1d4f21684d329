#pragma once
// The main window: the two port lists, the 24 filter boxes, Start/Stop, the "About..." link and
// the status bar. It holds the handlers of its controls and delegates: the MIDI devices to
// ThruSession, setup.ini and the preset word to the settings library, hints to HintTracker.
//
// State lives in the controls: the selections, the ticks, and the running state, which btnStart's
// "Tag" property mirrors (RunState). The filter boxes publish their ticks to the relay's
// lock-free flag word as they change, so a tick takes effect with the next message.
//
// The generated form is the window's own (ui_): each helper gets only what it uses (the session,
// the running state, the status bar, the Start and About actions), never the window's widgets.
// The policy (which ports, when the thru starts by itself, what a lost server does) is the thru
// session's; the window shows its state and feeds it the user's actions.

#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "MessageBoxes.h"
#include "RunningState.h"
#include "Settings.h"
#include "ThruSession.h"
#include "TrayResidence.h"
#include "WindowControls.h"
#include "ui_MainUnit.h"

class QAction;
class QCheckBox;

namespace varnok {

class ActivityLights;
class HintTracker;
class KeptPortList;
class PortListBox;
class SessionLoop;

struct TForm1Options {
  std::unique_ptr<ThruSession> session;  // the thru the window shows and drives; never null
  std::filesystem::path settings_path;   // setup.ini
  MessagePresenter presenter;            // null: real message boxes
  // Told what the tray shows, now and at every change (the desktop tests' state file); may be null.
  std::function<void(const TrayState&)> tray_watch;
};

// The text of the box that tells of a system that went away under the running thru.
QString LostBoxText(const QString& system_name, bool on_server);

class TForm1 : public QMainWindow, public WindowControls {
  Q_OBJECT

 public:
  explicit TForm1(TForm1Options options, QWidget* parent = nullptr);
  ~TForm1() override;

  // Handlers of the window and its controls.
  void FormShow();  // the first showing: settings, port lists, saved selections
  // Save, then end the MIDI side (ThruSession::EndOrExit); false when the window must stay.
  bool FormClose();
  // The close sequence when there is nobody to ask: the session is ending. A failed save keeps
  // the old file, goes to stderr instead of a box, and the MIDI side ends all the same.
  // Emits ended: status 0 when it saved, 1 when it could not.
  void CloseForSessionEnd();
  // Saves setup.ini now, for a session manager that may end the program after; a failure goes
  // to stderr. False when it could not save.
  bool SaveWithoutAsking();
  bool HasEnded() const { return ended_; }
  void btnStartClick();
  // Publishes the tick of the filter box `sender` (one of the 24) to the relay's flag word, and
  // so ChannelFiltered; does nothing for any other object.
  void chnClick(QObject* sender);
  void lblAboutMouseMove();
  void lblAboutMouseLeave();
  void lblAboutClick();  // opens the About box and returns when it has closed

  // The port operations. OpenIn and OpenOut show their own error box when they fail.
  bool OpenIn(int id);
  bool OpenOut(int id);  // kOwnOutput: the first output entry
  bool CloseIn();
  bool CloseOut();

  uint32_t PresetEncode();  // shows an error box and gives 0 when there is nothing to pack
  bool PresetDecode(uint32_t word);

  // Brings the window up and to the front, as the tray's "&MIDI Setup" does, for a later start
  // of the program or a launcher, with the activation token that came with the request.
  void BringUp(const QString& token);

  RunState RunningState() const { return running_.State(); }
  const RunningStateSignal& Running() const { return running_; }
  ChannelTable ChannelFiltered() { return session_->ChannelFiltered(); }

  // Every error box the window reports itself: caption "Error!", one OK button, no icon.
  void ShowErrorBox(const QString& text);

  // WindowControls
  PortListState& InPorts() override;
  PortListState& OutPorts() override;
  uint32_t FilterWord() const override;
  void SetFilterWord(uint32_t word) override;
  void SetChannelTable(uint32_t word) override;
  bool RunsAtNextStart() const override;  // running, or waiting to start by itself
  SavedPorts PortsToKeep() override;      // the session's choices

 Q_SIGNALS:
  // The close sequence has run to its end, by a close of the window or by the session's end:
  // the program ends, with this exit status.
  void ended(int status);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;  // a minimise goes to the tray
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend struct TForm1TestAccess;
  void ConnectFilterBoxes();
  void FollowSession();  // the first showing's last step: the window follows the session
  void ShowRunningState();
  void ShowStartProblem(StartProblem problem);
  void ShowLost(const QString& text);
  void CentreOnScreen();
  void ShowBox(const BoxMessage& message);

  Ui::TForm1 ui_;
  RunningStateSignal running_;
  std::unique_ptr<ThruSession> session_;  // outlives every helper below
  SettingsFile settings_;
  MessagePresenter presenter_;
  std::unique_ptr<PortListBox> in_ports_;
  std::unique_ptr<PortListBox> out_ports_;
  std::unique_ptr<KeptPortList> in_kept_;  // the lists as setup.ini and the preset word see them
  std::unique_ptr<KeptPortList> out_kept_;
  HintTracker* hints_ = nullptr;  // owned by the window
  bool shown_ = false;            // the first showing has run
  bool ended_ = false;            // the close sequence has run to its end
  // Owned by the window.
  TrayResidence* tray_ = nullptr;
  ActivityLights* activity_ = nullptr;
  // What the tray's menu triggers: Start/Stop and the About box, as the button and the link.
  QAction* start_action_ = nullptr;
  QAction* about_action_ = nullptr;
  // The 24 filter boxes, channel boxes first, with their bits in the relay's flag word.
  struct FilterBox {
    QCheckBox* box;
    uint32_t bit;  // ChannelBit or KindBit
  };
  std::vector<FilterBox> filter_boxes_;
  std::unique_ptr<SessionLoop> loop_;  // made at the first showing; destroyed before session_
  QString lost_text_;                  // the box of a loss, closed when the thru runs again
};

// The tests' way to what the window keeps to itself otherwise.
struct TForm1TestAccess {
  static Ui::TForm1& Controls(TForm1& form) { return form.ui_; }
  static ThruSession& Session(TForm1& form) { return *form.session_; }
  static const std::filesystem::path& SettingsPath(const TForm1& form) {
    return form.settings_.Path();
  }
  static HintTracker& Hints(TForm1& form) { return *form.hints_; }
  // The icon, menu, Timer1 and their handlers.
  static TrayResidence& Tray(TForm1& form) { return *form.tray_; }
  // The In and Out lights and their counts.
  static ActivityLights& Activity(TForm1& form) { return *form.activity_; }
};

}  // namespace varnok
