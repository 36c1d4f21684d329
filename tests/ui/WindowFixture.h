#pragma once
// A main window on an in-memory MIDI system with its own setup.ini in a fresh directory, whose
// message boxes are recorded instead of shown.

#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FormControls.h"
#include "MainUnit.h"
#include "MemoryMidiSystem.h"

// Readable failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
namespace varnok {
inline void PrintTo(const BoxMessage& m, std::ostream* os) {
  *os << "{" << m.caption.toStdString() << ": " << m.text.toStdString() << ", icon " << m.icon
      << "}";
}
}  // namespace varnok

namespace varnok::test {

struct Rig {
  std::vector<std::string> sources{"Keyboard", "Pads"};
  std::vector<std::string> destinations{"Synth", "Drums"};
  std::optional<std::string> ini;  // setup.ini text; none: no file
  bool startup_minimise = false;   // Timer1 goes on running after the first showing
  // A better kind of system ranks above the memory one, as JACK above the ALSA sequencer
  // opened for want of a JACK server: it opens what better_system_ gives.
  bool stands_in_for_jack = false;
  bool real_boxes = false;  // the boxes are shown as the program shows them, and recorded too
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Builds the window; shows it (running the first showing) unless `show` is false.
  TForm1& Make(Rig setup = {}, bool show = true);
  TForm1& Form() { return *form_; }
  MemoryMidiSystem& Midi() { return *midi_; }

  std::string ReadIni() const;
  void WriteIni(const std::string& text) const;
  std::vector<QString> BoxTexts() const;

  // Changes the system's ports and lets the window's event loop hear of it.
  void Replug(std::vector<std::string> sources, std::vector<std::string> destinations);
  // The notifier fires from the event loop; give it a few rounds.
  static void Settle();

  std::filesystem::path dir_;
  std::filesystem::path ini_path_;
  std::vector<BoxMessage> boxes_;
  std::function<std::unique_ptr<MidiSystem>()> better_system_;  // none: null
  // The calls the memory system had when the window let go of it (the program's end): after
  // that, Midi() is gone.
  std::optional<std::vector<std::string>> ended_calls_;

 private:
  std::unique_ptr<TForm1> form_;
  MemoryMidiSystem* midi_ = nullptr;  // owned by the window
};

// Closes a modal window still up `ms` from now, as a failure (`what`): no test hangs on one.
class ModalGuard {
 public:
  ModalGuard(int ms, std::string what);

 private:
  QTimer timer_;
};

// Runs `inspect` on the modal window once it is up (from inside its event loop), then runs
// `trigger`, which opens it. A modal window still up after 5 s is closed, so a test cannot hang.
void WithModal(const std::function<void(QWidget& modal)>& inspect,
               const std::function<void()>& trigger);

// setfsuid for the test's own file checks: root writes read-only files regardless of their mode.
class FilesAsOrdinaryUser {
 public:
  FilesAsOrdinaryUser();
  ~FilesAsOrdinaryUser();
  FilesAsOrdinaryUser(const FilesAsOrdinaryUser&) = delete;
  FilesAsOrdinaryUser& operator=(const FilesAsOrdinaryUser&) = delete;

 private:
  int previous_ = -1;
};

// A running state and everything that shows it: tag, caption, lists, devices.
inline void ExpectRunState(TForm1& form, RunState state) {
  const bool running = state == RunState::kRunning;
  EXPECT_EQ(form.RunningState(), state);
  EXPECT_EQ(Controls(form).btnStart->text(), running ? "Stop" : "Start");
  EXPECT_EQ(Controls(form).lbInPorts->isEnabled(), !running);
  EXPECT_EQ(Controls(form).lbOutPorts->isEnabled(), !running);
  EXPECT_EQ(Session(form).IsOpen(Direction::kIn), running);
  EXPECT_EQ(Session(form).IsOpen(Direction::kOut), running);
}
inline void ExpectStopped(TForm1& form) { ExpectRunState(form, RunState::kStopped); }
inline void ExpectRunning(TForm1& form) { ExpectRunState(form, RunState::kRunning); }

}  // namespace varnok::test
