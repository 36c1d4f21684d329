#pragma once
// A test client on a real MIDI system: one source port the thru reads from and one sink port
// the thru writes to. Each sent event is one MIDI event of the system; what arrives at the sink
// is recorded as one byte string per message.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MidiSystem.h"

namespace varnok::test {

using Bytes = std::vector<uint8_t>;

class TestPeer {
 public:
  virtual ~TestPeer() = default;
  virtual std::string SourceName() const = 0;  // as the thru's input list shows it
  virtual std::string SinkName() const = 0;    // as the thru's output list shows it
  virtual void Send(const std::vector<Bytes>& events) = 0;
  // Waits until at least `count` messages have arrived or the timeout passes; returns them all
  // and clears the record.
  virtual std::vector<Bytes> Take(std::size_t count, std::chrono::milliseconds timeout) = 0;
  // The source port goes away and comes back under the same name, as a pulled cable does.
  virtual void RemoveSource() = 0;
  // Waits until both ports see their connections live (JACK publishes a new graph a cycle late;
  // the sequencer's subscriptions hold at once). False on timeout.
  virtual bool WaitConnected(std::chrono::milliseconds timeout) = 0;
  virtual void RestoreSource() = 0;
  // The same for the sink: a synth switched off and on again.
  virtual void RemoveSink() = 0;
  virtual void RestoreSink() = 0;
};

// What becomes of the bytes of one event on the way from the peer's source to the thru's input.
enum class Carriage {
  kAsSent,      // they arrive as written (jackd, PipeWire before 1.3.81), or as the sequencer's
                // encoder reads them
  kThroughUmp,  // PipeWire's libjack from 1.3.81 on: read into UMP packets at the source's
                // port and written back as bytes at ours, which changes what is not one whole
                // message (BehaviourTable.cpp says how)
};

// Provided by each test program: the MIDI system under test and peers on it.
class SystemUnderTest {
 public:
  virtual ~SystemUnderTest() = default;
  virtual Carriage Carries() { return Carriage::kAsSent; }
  // Empty when the system can be used; otherwise what is missing, for the failure message.
  virtual std::string Missing() = 0;
  virtual std::unique_ptr<MidiSystem> MakeSystem() = 0;
  virtual std::unique_ptr<TestPeer> MakePeer() = 0;
};
SystemUnderTest& TheSystemUnderTest();

}  // namespace varnok::test
