#pragma once
// The main window: the two port lists, the 24 filter boxes, Start/Stop, the "About..." link and
// the status bar. It holds the handlers of its controls and delegates: the MIDI devices to
// ThruSession, setup.ini and the preset word to the settings library, hints to HintTracker.
//
// State lives in the controls: the selections, the ticks, and the running state in the "Tag"
// property of btnStart (0 stopped, 1 running). The filter boxes publish their ticks to the
// relay's lock-free flag word as they change, so a tick takes effect with the next message.

#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "MessageBoxes.h"
#include "ThruSession.h"
#include "Settings.h"
#include "SettingsView.h"
#include "ui_MainUnit.h"

namespace varnok {

class ActivityLights;
class DeviceWatch;
class HintTracker;
class KeptPortList;
class PortListBox;
class ResumeState;
class TrayResidence;

struct TForm1Options {
  std::unique_ptr<MidiSystem> system;   // null: JACK, else the ALSA sequencer, else none
  std::unique_ptr<SystemOpening> opening;  // or a system still opening; wins over `system`
  std::filesystem::path settings_path;  // empty: setup.ini beside the executable
  MessagePresenter presenter;           // null: real message boxes
};

class TForm1 : public QMainWindow, public Ui::TForm1, public SettingsView {
  Q_OBJECT

 public:
  explicit TForm1(TForm1Options options = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // Handlers of the window and its controls.
  void FormShow();   // the first showing: settings, port lists, saved selections
  bool FormClose();  // save, then close both devices; false when the window must stay
  // The close sequence when there is nobody to ask: the session is ending. A failed save keeps
  // the old file, goes to stderr instead of a box, and the devices are closed all the same.
  // Emits ended: status 0 when it saved, 1 when it could not.
  void CloseForSessionEnd();
  // Saves setup.ini now, for a session manager that may end the program after; a failure goes
  // to stderr. False when it could not save.
  bool SaveWithoutAsking();
  bool HasEnded() const { return ended_; }
  void btnStartClick();
  void chnClick(QObject* sender);  // keeps ChannelFiltered in step with the channel boxes
  void lblAboutMouseMove();
  void lblAboutMouseLeave();
  void lblAboutClick();  // opens the About box and returns when it has closed

  // The port operations. OpenIn and OpenOut show their own error box when they fail.
  bool OpenIn(int id);
  bool OpenOut(int id);  // -1: the first output entry
  bool CloseIn();
  bool CloseOut();

  uint32_t PresetEncode();
  bool PresetDecode(uint32_t word);

  int RunningState() const;  // the Tag of btnStart
  ChannelTable ChannelFiltered() { return ports_.ChannelFiltered(); }
  ThruSession& Ports() { return ports_; }
  const std::filesystem::path& SettingsPath() const { return settings_.Path(); }
  HintTracker& Hints() { return *hints_; }
  TrayResidence& Tray() { return *tray_; }  // icon, menu, Timer1 and their handlers
  ActivityLights& Activity() { return *activity_; }  // the In and Out lights and their counts

  // Every error box the window reports itself: caption "Error!", one OK button, no icon.
  void ShowErrorBox(const QString& text);

  // SettingsView
  PortListState& InPorts() override;
  PortListState& OutPorts() override;
  bool IsTicked(std::string_view box) const override;
  void SetTicked(std::string_view box, bool ticked) override;
  void SetChannelFiltered(int entry, bool filtered) override;
  void ShowError(std::string_view text) override;
  bool RunsAtNextStart() const override;  // running, or waiting to start by itself

 Q_SIGNALS:
  void runningStateChanged(int state);
  // The Start/Stop operation runs, by the user's hand or on the system's loss.
  void startStopPressed();
  // The close sequence has run to its end, by a close of the window or by the session's end:
  // the program ends, with this exit status.
  void ended(int status);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;  // a minimise goes to the tray
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ConnectFilterBoxes();
  void SetRunningState(int state);
  void CentreOnScreen();
  void ShowBox(const BoxMessage& message);

  ThruSession ports_;
  SettingsFile settings_;
  MessagePresenter presenter_;
  std::unique_ptr<PortListBox> in_ports_;
  std::unique_ptr<PortListBox> out_ports_;
  std::unique_ptr<KeptPortList> in_kept_;  // the lists as setup.ini and the preset word see them
  std::unique_ptr<KeptPortList> out_kept_;
  SavedPorts saved_;              // the positions setup.ini held at the first showing
  HintTracker* hints_ = nullptr;  // owned by the window
  bool shown_ = false;            // the first showing has run
  bool ended_ = false;            // the close sequence has run to its end
  // Owned by the window.
  TrayResidence* tray_ = nullptr;
  ActivityLights* activity_ = nullptr;
  std::unique_ptr<DeviceWatch> watch_;  // made at the first showing; destroyed before ports_
  ResumeState* resume_ = nullptr;       // made at the first showing, owned by the window
};

// The program's one main window, set by the program entry.
extern TForm1* Form1;

}  // namespace varnok
