#include "ProgramEnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>

#include "MainUnit.h"

namespace varnok {

namespace {

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGHUP, SIGINT};

// The write end of the pipe, for the handler. Lock-free, so safe to read in a signal handler.
std::atomic<int> signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnEndSignal(int number) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(number);
  // A full pipe already holds a request to end; this one may go.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe.load(), &byte, 1);
  errno = saved_errno;
}

}  // namespace

ProgramEnd::ProgramEnd(TForm1& form) : form_(form) {
  connect(&form_, &TForm1::ended, this, [](int status) { QCoreApplication::exit(status); });

  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
    signal_pipe.store(pipe_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &ProgramEnd::SignalArrived);
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kEndSignals.size(); ++i)
      ::sigaction(kEndSignals[i], &action, &previous_[i]);
  }

  // A session manager asks the program to keep its data before it may end it: setup.ini is
  // saved then, without a box, since the session may be on its way out. Its quit comes as
  // QEvent::Quit to the application, and the window closes as for a signal.
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { (void)form_.SaveWithoutAsking(); });
  QCoreApplication::instance()->installEventFilter(this);
  // Whatever else ends the event loop, the settings are not lost.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { form_.CloseForSessionEnd(); });
}

ProgramEnd::~ProgramEnd() {
  if (pipe_[0] < 0) return;
  for (size_t i = 0; i < kEndSignals.size(); ++i)
    ::sigaction(kEndSignals[i], &previous_[i], nullptr);
  signal_pipe.store(-1);
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void ProgramEnd::SignalArrived() {
  unsigned char numbers[16];
  while (::read(pipe_[0], numbers, sizeof numbers) > 0) {
  }
  form_.CloseForSessionEnd();  // nothing more when it has run already
}

bool ProgramEnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit &&
      !form_.HasEnded()) {
    form_.CloseForSessionEnd();
    return true;  // ended emitted the exit already
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace varnok
