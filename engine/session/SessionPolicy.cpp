// The thru session's policy: which ports are chosen, when the thru starts by itself, and what a
// lost system or a better one does (the rules are at the head of ThruSession.h).

#include "Diagnostics.h"
#include "ThruSession.h"

namespace varnok {

void ThruSession::Restore(const SavedPorts& saved, bool resume) {
  chosen_[0] = ChosenPort::Saved(saved.input);
  chosen_[1] = ChosenPort::Saved(saved.output);
  for (const Direction direction : kDirections)
    rows_[Index(direction)] =
        chosen_[Index(direction)].Resolve(direction, listed_[Index(direction)]);
  resume_ = resume && !running_;
}

void ThruSession::ResumeIfListed() { TryResume(); }

void ThruSession::Rechoose(const SavedPorts& saved) {
  const SavedPort wanted[2] = {saved.input, saved.output};
  bool changed[2] = {false, false};
  for (const Direction direction : kDirections) {
    const ChosenPort next = ChosenPort::Saved(wanted[Index(direction)]);
    changed[Index(direction)] = !next.SameAs(chosen_[Index(direction)]);
    if (changed[Index(direction)]) chosen_[Index(direction)] = next;
  }
  if (!changed[0] && !changed[1]) return;
  // Where the new ports stand now, also while the thru runs: the old listing may be stale.
  ListAnew();
  if (!running_) return TryResume();
  const int in_row = rows_[Index(Direction::kIn)];
  const int out_row = rows_[Index(Direction::kOut)];
  if (in_row >= 0 && out_row >= 0 &&
      WouldLoop(PortOfRow(Direction::kIn, in_row), PortOfRow(Direction::kOut, out_row))) {
    Stop();  // it never could start so: nothing to wait for
    if (events_) events_->ResumeFailed(StartProblem::kLoop);
    return;
  }
  for (const Direction direction : kDirections) {
    if (!changed[Index(direction)] || MoveSide(direction)) continue;
    // The new port is away: the thru waits for it, as for a port that went.
    StopToWait();
    if (events_) events_->StateChanged();
    return;
  }
}

bool ThruSession::MoveSide(Direction direction) {
  Close(direction);
  // Whatever the old input left sounding would wait for ever for its Note Off.
  if (direction == Direction::kIn && ReleaseSounding() == RelayWait::kTimedOut)
    NoteFailure("the relay did not answer in time: notes may be left sounding");
  const int row = rows_[Index(direction)];
  return row >= 0 && Open(direction, PortOfRow(direction, row));
}

void ThruSession::Choose(Direction direction, int row) {
  const int side = Index(direction);
  chosen_[side] = ChosenPort::AtRow(direction, listed_[side], row);
  rows_[side] = chosen_[side].Chosen() ? row : -1;
  EndWaiting();
}

const PortIdentity* ThruSession::ChosenIdentity(Direction direction) const {
  const ChosenPort& chosen = chosen_[Index(direction)];
  return chosen.Chosen() ? &chosen.Identity() : nullptr;
}

SavedPorts ThruSession::Kept() const { return {chosen_[0].Kept(), chosen_[1].Kept()}; }

void ThruSession::EndWaiting() {
  if (!resume_) return;
  resume_ = false;
  if (events_) events_->StateChanged();
}

StartProblem ThruSession::Start() {
  const bool was_waiting = resume_;
  resume_ = false;  // the user's own Start, whatever comes of it
  if (Settled().Lost()) {
    SystemGone();
    if (auto fresh = systems_.OpenInstead(*system_)) Switch(std::move(fresh));
  } else if (stale_) {
    ListAnew();
  }
  const StartProblem problem = StartChosen();
  if (events_ && (problem == StartProblem::kNone || was_waiting)) events_->StateChanged();
  return problem;
}

StartProblem ThruSession::StartChosen() {
  if (listed_[Index(Direction::kIn)].empty()) return StartProblem::kNoInputs;
  // The output list always holds our own output entry.
  if (rows_[Index(Direction::kIn)] < 0) return StartProblem::kNoInputChosen;
  if (rows_[Index(Direction::kOut)] < 0) return StartProblem::kNoOutputChosen;
  const int in_id = PortOfRow(Direction::kIn, rows_[Index(Direction::kIn)]);
  const int out_id = PortOfRow(Direction::kOut, rows_[Index(Direction::kOut)]);
  if (WouldLoop(in_id, out_id)) return StartProblem::kLoop;
  if (!Open(Direction::kIn, in_id)) return StartProblem::kInputFailed;
  if (!Open(Direction::kOut, out_id)) {
    Close(Direction::kIn);
    return StartProblem::kOutputFailed;
  }
  running_ = true;
  return StartProblem::kNone;
}

bool ThruSession::Stop() {
  if (!running_) {
    EndWaiting();
    return true;
  }
  // The output is closed even when the input was found closed: stopped, neither side is open,
  // or the next Start could not open the output again.
  const bool input_closed = Close(Direction::kIn);
  const bool output_closed = Close(Direction::kOut);
  running_ = false;
  if (stale_) ListAnew();
  if (events_) events_->StateChanged();
  return input_closed && output_closed;
}

int ThruSession::WatchFd() {
  const MidiSystem& system = Settled();
  return system.Lost() ? -1 : system.NotifyFd();
}

bool ThruSession::NeedsTicks() {
  return systems_.MayChange(Settled()) || (running_ && (reattach_due_[0] || reattach_due_[1]));
}

void ThruSession::Notified() {
  const bool present_before[2] = {present_[0], present_[1]};
  const SystemChanges changes = HandleNotifications();
  if (changes.lost || system_->Lost()) return SystemGone();
  if (!changes.ports) return;
  if (running_ || open_[0] || open_[1]) {
    stale_ = true;  // the lists stay as the user saw them while the thru runs
    TellPresence(present_before);
    return;
  }
  ListAnew();
  TryResume();
}

// Every kTickInterval: while the thru runs, a port that came back and could not be connected is
// tried again; while it is stopped, a lost system is opened again, or a better one takes the
// present one's place.
void ThruSession::Tick() {
  if (running_) {
    const bool present_before[2] = {present_[0], present_[1]};
    for (const Direction direction : kDirections)
      if (reattach_due_[Index(direction)]) Reattach(direction);
    ReportFailures();
    TellPresence(present_before);
    return;
  }
  if (open_[0] || open_[1]) return;
  if (auto fresh = systems_.OpenInstead(Settled())) Switch(std::move(fresh));
}

// A running thru whose port of one side went away, or came back, says so.
void ThruSession::TellPresence(const bool (&before)[2]) {
  if (!events_ || !running_) return;
  for (const Direction direction : kDirections)
    if (present_[Index(direction)] != before[Index(direction)])
      events_->PresenceChanged(direction, present_[Index(direction)]);
}

// Stops a running thru that stays the user's: it waits, and starts again by itself.
void ThruSession::StopToWait() {
  Close(Direction::kIn);
  Close(Direction::kOut);
  running_ = false;
  resume_ = true;
}

void ThruSession::ListAnew() {
  stale_ = false;
  for (const Direction direction : kDirections) List(direction);
  if (events_) events_->ListsChanged();
}

// The system has gone: a running thru stops, as by Stop (nothing is asked of the dead system),
// but stays the user's running thru, which waits for its ports to come back.
void ThruSession::SystemGone() {
  if (loss_handled_) return;
  loss_handled_ = true;
  const bool was_running = running_;
  if (running_) StopToWait();
  ListAnew();  // nothing left but our own output entry
  if (!events_) return;
  events_->SystemLost(*system_, was_running);
  if (was_running) events_->StateChanged();
  events_->SystemChanged();
}

void ThruSession::Switch(std::unique_ptr<MidiSystem> fresh) {
  ReplaceSystem(std::move(fresh));
  loss_handled_ = false;
  ListAnew();
  if (events_) events_->SystemChanged();
  TryResume();
}

void ThruSession::TryResume() {
  if (!resume_ || running_ || Settled().Lost()) return;
  if (rows_[Index(Direction::kIn)] < 0 || rows_[Index(Direction::kOut)] < 0) return;
  resume_ = false;  // first: what follows is no choice of the user's
  const StartProblem problem = StartChosen();
  if (!events_) return;
  events_->StateChanged();
  if (problem != StartProblem::kNone) events_->ResumeFailed(problem);
}

}  // namespace varnok
