#pragma once
// The relay's behaviour on a real MIDI system, as one table that runs on JACK and on the ALSA
// sequencer alike: events in at the peer's source, messages out at the peer's sink.

#include <cstdint>
#include <ostream>
#include <vector>

#include "MidiPorts.h"
#include "TestPeer.h"

namespace varnok::test {

struct BehaviourCase {
  const char* name;
  uint32_t flags;           // filter word: ChannelBit(n) | KindBit(n)
  std::vector<Bytes> in;    // events sent
  std::vector<Bytes> out;   // messages expected, in order
};

const std::vector<BehaviourCase>& BehaviourCases();
inline void PrintTo(const BehaviourCase& c, std::ostream* os) { *os << c.name; }

// Sends `in`, then a message that `flags` lets through, and returns everything that arrived
// before that marker: the relay keeps order, so nothing sent earlier can still be on its way.
std::vector<Bytes> RunThrough(MidiPorts& ports, TestPeer& peer, uint32_t flags,
                              const std::vector<Bytes>& in, std::size_t expected);

// Opens the thru from the peer's source to the peer's sink by the names in the lists.
bool OpenBetween(MidiPorts& ports, TestPeer& peer);

}  // namespace varnok::test
