/*
 * Builds the main window on an in-memory MIDI system and a temporary directory, then tears both
 * down after the test. Make writes the settings text first, hands the MIDI system to a session and
 * the session to the window, and keeps a plain pointer through which Replug changes ports later.
 * The window's message boxes arrive in boxes_ through the presenter. The helpers at the end bound
 * modal windows in time and lower file rights.
 */
#include "WindowFixture.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TrayResidence.h"

namespace varnok::test {

WindowTest::WindowTest() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnok-ui-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
  dir_ = ::mkdtemp(pattern.data());
  ini_path_ = dir_ / "setup.ini";
}

WindowTest::~WindowTest() {
  // The window goes before its directory.
  form_.reset();
  std::error_code ignored;
  // The directory comes first: without search permission on it, the file inside can't be reached.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::permissions(ini_path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

TForm1& WindowTest::Make(Rig setup, bool show) {
  if (setup.ini) WriteIni(*setup.ini);
  auto midi = std::make_unique<MemoryMidiSystem>();
  midi->sources = setup.sources;
  midi->destinations = setup.destinations;
  midi->calls_kept = &ended_calls_;
  // Taken before the move below empties the unique_ptr.
  midi_ = midi.get();
  TForm1Options options;
  // Only the memory system: the window never looks for a real one.
  std::vector<SystemKind> kinds{{"memory", {}}};
  if (setup.stands_in_for_jack)
    kinds.insert(kinds.begin(), {"better", [this](bool) -> std::unique_ptr<MidiSystem> {
                                   // better_system_ is read at each call, so a test may set or
                                   // change it after Make.
                                   return better_system_ ? better_system_() : nullptr;
                                 }});
  options.session = std::make_unique<ThruSession>(std::move(midi), SystemTable(std::move(kinds)));
  options.settings_path = ini_path_;
  options.presenter = [this, real = setup.real_boxes](QWidget& owner, const BoxMessage& m) {
    // Recorded before showing, so a box is already listed while it is still up.
    boxes_.push_back(m);
    if (real) ShowMessageBox(owner, m);
  };
  form_ = std::make_unique<TForm1>(std::move(options));
  if (show) {
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    // Most tests take longer than the start-up minimise and want the window on screen.
    if (!setup.startup_minimise) Tray(*form_).Timer1->stop();
  }
  return *form_;
}

std::string WindowTest::ReadIni() const {
  std::ifstream in(ini_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WindowTest::WriteIni(const std::string& text) const { std::ofstream(ini_path_) << text; }

void WindowTest::Replug(std::vector<std::string> sources, std::vector<std::string> destinations) {
  midi_->sources = std::move(sources);
  midi_->destinations = std::move(destinations);
  midi_->Change();
  Settle();
}

void WindowTest::Settle() { QTest::qWait(50); }

std::vector<QString> WindowTest::BoxTexts() const {
  std::vector<QString> texts;
  for (const auto& b : boxes_) texts.push_back(b.text);
  return texts;
}

ModalGuard::ModalGuard(int ms, std::string what) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [what = std::move(what)] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ADD_FAILURE() << what;
      modal->close();
    }
  });
  timer_.start(ms);
}

void WithModal(const std::function<void(QWidget& modal)>& inspect,
               const std::function<void()>& trigger) {
  bool inspected = false;
  // Queued before the trigger, since a modal window's own event loop blocks trigger() and runs
  // this from inside.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      ADD_FAILURE() << "no modal window came up";
      return;
    }
    inspected = true;
    inspect(*modal);
  });
  const ModalGuard guard(5000, "modal window left open");
  trigger();
  EXPECT_TRUE(inspected);
}

FilesAsOrdinaryUser::FilesAsOrdinaryUser() {
  if (::geteuid() == 0) previous_ = ::setfsuid(65534);  // nobody
}

FilesAsOrdinaryUser::~FilesAsOrdinaryUser() {
  // As root previous_ becomes 0 and is restored; otherwise it stays -1 and nothing is undone.
  if (previous_ >= 0) ::setfsuid(static_cast<uid_t>(previous_));
}

}  // namespace varnok::test
