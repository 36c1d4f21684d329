#pragma once
// Signals turned into events of the Qt event loop: the handler only writes the signal's number
// to a pipe, and a socket notifier on the other end emits `arrived` in the loop, where anything
// may be done. The handlers are the process's from construction to destruction, which puts the
// ones before back.

#include <QObject>
#include <csignal>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace varnok {

class SignalPipe final : public QObject {
  Q_OBJECT

 public:
  // One SignalPipe at a time. Where no pipe can be made, that is said, and the signals keep
  // what they did.
  explicit SignalPipe(std::initializer_list<int> signals);
  ~SignalPipe() override;
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

 Q_SIGNALS:
  void arrived(int signal);

 private:
  void Read();

  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<int> signals_;
  std::vector<struct sigaction> previous_;
};

}  // namespace varnok
