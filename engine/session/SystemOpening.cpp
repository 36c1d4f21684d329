/*
 * Start runs the opener on a thread that then blocks on the relay promise until Attach or the
 * destructor fulfils it, and Take collects the result through the future. Ready needs no thread:
 * Attach does the attaching itself and leaves the result for Take.
 */
#include "SystemOpening.h"

#include <cassert>
#include <utility>

namespace varnok {

namespace {

std::unique_ptr<MidiSystem> OrNone(std::unique_ptr<MidiSystem> system) {
  return system ? std::move(system) : std::make_unique<NoMidiSystem>();
}

}  // namespace

std::unique_ptr<SystemOpening> SystemOpening::Start(Opener open) {
  std::unique_ptr<SystemOpening> self(new SystemOpening);
  self->opened_ = std::async(std::launch::async, [open = std::move(open),
                                                  relay = self->relay_.get_future()]() mutable {
    OpenedSystem opened{OrNone(open ? open() : nullptr)};
    opened.system->ListPorts(Direction::kIn);  // the slow first port query, before the session asks
    if (Relay* const to = relay.get()) opened.attached = opened.system->AttachRelay(*to);
    return opened;
  });
  return self;
}

std::unique_ptr<SystemOpening> SystemOpening::Ready(std::unique_ptr<MidiSystem> system) {
  std::unique_ptr<SystemOpening> self(new SystemOpening);
  self->ready_ = OrNone(std::move(system));
  return self;
}

SystemOpening::~SystemOpening() {
  // Not valid for a system from Ready, nor after Take: no thread is left to wait for.
  if (!opened_.valid()) return;
  // Without a value the thread would block in relay.get(), and the wait below would never end.
  if (!relay_given_) relay_.set_value(nullptr);  // the thread ends without attaching
  opened_.wait();
}

void SystemOpening::Attach(Relay& relay) {
  assert(!relay_given_);
  relay_given_ = true;
  if (ready_) {
    taken_.attached = ready_->AttachRelay(relay);
    taken_.system = std::move(ready_);
    return;
  }
  relay_.set_value(&relay);
}

OpenedSystem SystemOpening::Take() {
  assert(relay_given_);
  // get() also rethrows what the opener threw.
  if (opened_.valid()) return opened_.get();  // everything the thread did happens before this
  return std::move(taken_);
}

}  // namespace varnok
