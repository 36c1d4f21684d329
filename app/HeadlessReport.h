#pragma once
// What the headless program says on stderr, one line a change, in words a user reads in the
// journal: the settings file and the MIDI system, what it waits for, what it relays from which
// port to which with which filter, a port or a server that went and came back, a start that
// failed, and what the MIDI system refused or lost, counted every few seconds while it happens.
// The lines come from the session's state as it changes (SessionLoop), never from a copy of its
// policy.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ThruSession.h"

namespace varnok {

class SessionLoop;

class HeadlessReport final : public QObject {
  Q_OBJECT

 public:
  HeadlessReport(ThruSession& session, const SessionLoop& loop,
                 const std::filesystem::path& settings);

  // The state as it is now, said if it is not what was said last. The changes the session tells
  // are said once its call has returned, from the event loop: the first state is said by the
  // caller, once the first listing and resume are done.
  void SayState();
  // setup.ini is read again: said before, and what it changed after.
  void Rereading();
  void Reloaded();
  void Ending(int signal);

  static constexpr int kCountEveryMs = 5000;  // how often refusals and losses are told

 private:
  void SayStateSoon();
  void SaySystem();
  void SayCounts();
  std::string StateLine() const;
  std::string FilterText() const;

  ThruSession& session_;
  bool state_due_ = false;
  std::string said_state_;
  std::string said_system_;
  // When setup.ini was read again: the state said, and the filter word.
  std::string before_reload_;
  uint32_t filter_before_reload_ = 0;
  QTimer counts_;
  uint64_t refused_ = 0, lost_ = 0;  // at the last count
};

}  // namespace varnok
