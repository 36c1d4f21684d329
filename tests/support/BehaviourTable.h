#pragma once
// The relay's behaviour on a real MIDI system, as one table that runs on JACK and on the ALSA
// sequencer alike: events in at the peer's source, messages out at the peer's sink.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "ThruSession.h"
#include "TestPeer.h"

namespace varnok::test {

struct BehaviourCase {
  const char* name;
  uint32_t flags;           // filter word: ChannelBit(n) | KindBit(n)
  std::vector<Bytes> in;    // events sent
  std::vector<Bytes> out;   // messages expected, in order
  // Set where a system that carries bytes as UMP (Carriage::kThroughUmp) changes `in` before
  // our input sees it: what a client's input gets instead (on a direct link from the peer's
  // source, no thru between), what the relay then passes, and why.
  struct Changed {
    std::vector<Bytes> arrives;
    std::vector<Bytes> out;
    const char* why;
  };
  std::optional<Changed> through_ump = std::nullopt;
};

const std::vector<BehaviourCase>& BehaviourCases();
// What the relay is expected to pass of `c` on a system that carries bytes as `carriage`.
const std::vector<Bytes>& ExpectedOut(const BehaviourCase& c, Carriage carriage);
inline void PrintTo(const BehaviourCase& c, std::ostream* os) { *os << c.name; }

// A message that the filter word passes, to mark the end of a case; none if all is filtered.
std::optional<Bytes> MarkerFor(uint32_t flags);

// Sends `in`, then a message that `flags` lets through, and returns everything that arrived
// before that marker: the relay keeps order, so nothing sent earlier can still be on its way.
std::vector<Bytes> RunThrough(ThruSession& ports, TestPeer& peer, uint32_t flags,
                              const std::vector<Bytes>& in, std::size_t expected);

// Fills the lists until they show the peer's source and sink, as they do once the server has
// told our client of them (PipeWire tells a new client's ports late); false after 5 s.
bool ListsShowPeer(ThruSession& ports, TestPeer& peer);

// Opens the thru from the peer's source to the peer's sink by the names in the lists.
bool OpenBetween(ThruSession& ports, TestPeer& peer);

// Handles the system's notifications as they come, as the window does from its event loop,
// until `done` holds or `time` passes; false on timeout.
template <class Done>
bool PumpUntil(ThruSession& ports, Done done, std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{ports.System().NotifyFd(), POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) ports.HandleNotifications();
  }
  return true;
}

}  // namespace varnok::test
