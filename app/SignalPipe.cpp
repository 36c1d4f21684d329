#include "SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "Diagnostics.h"

namespace varnok {

namespace {

// The write end of the pipe, for the handler. Lock-free, so safe to read in a signal handler.
std::atomic<int> signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int number) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(number);
  // A full pipe already holds signals enough to act on; this one may go.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe.load(), &byte, 1);
  errno = saved_errno;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signals) : signals_(signals) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    NoteFailure("no pipe for the signals that end the program: " + std::string(strerror(errno)));
    ReportFailures();
    return;
  }
  signal_pipe.store(pipe_[1]);
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalPipe::Read);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  previous_.resize(signals_.size());
  for (std::size_t i = 0; i < signals_.size(); ++i)
    ::sigaction(signals_[i], &action, &previous_[i]);
}

SignalPipe::~SignalPipe() {
  if (pipe_[0] < 0) return;
  for (std::size_t i = 0; i < signals_.size(); ++i)
    ::sigaction(signals_[i], &previous_[i], nullptr);
  signal_pipe.store(-1);
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void SignalPipe::Read() {
  unsigned char numbers[16];
  ssize_t got;
  while ((got = ::read(pipe_[0], numbers, sizeof numbers)) > 0)
    for (ssize_t i = 0; i < got; ++i) Q_EMIT arrived(numbers[i]);
}

}  // namespace varnok
