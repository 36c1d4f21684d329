#pragma once
// The test peer on the ALSA sequencer: a client "Peer" with a port "source" and a port "sink".
//
// Each byte string sent enters the kernel as raw MIDI through snd-virmidi (/dev/snd/midiC0D1),
// so the kernel's own encoder turns it into sequencer events, exactly as for a hardware port:
// running status, real-time bytes inside other data, SysEx. The peer picks those events up on
// a hidden port and sends each one on from "source". A SysEx sentinel written after the bytes
// tells it when all of them have come through.

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "AlsaCodec.h"
#include "TestPeer.h"

namespace varnok::test {

class AlsaPeer final : public TestPeer {
 public:
  AlsaPeer();
  ~AlsaPeer() override;
  AlsaPeer(const AlsaPeer&) = delete;
  AlsaPeer& operator=(const AlsaPeer&) = delete;

  bool Ok() const { return ok_; }
  std::string SourceName() const override { return "Peer:source"; }
  std::string SinkName() const override { return "Peer:sink"; }
  void Send(const std::vector<Bytes>& events) override;
  std::vector<Bytes> Take(std::size_t count, std::chrono::milliseconds timeout) override;
  void RemoveSource() override;
  void RestoreSource() override;
  void RemoveSink() override;
  void RestoreSink() override;
  // A sequencer subscription holds as soon as the call returns, but a port that came back is
  // subscribed only once the thru has heard of it: waits for both ports to have a subscriber.
  bool WaitConnected(std::chrono::milliseconds timeout) override;

 private:
  // Reads one event if one comes within timeout_ms: relays bridge events, records sink ones.
  // True when it was the sentinel.
  bool ReadOne(int timeout_ms, bool* got_any);
  bool HasSubscriber(int port, snd_seq_query_subs_type_t type);

  snd_seq_t* seq_ = nullptr;
  alsa::EventDecoder decoder_;
  int raw_fd_ = -1;
  int source_ = -1;
  int sink_ = -1;
  int bridge_ = -1;
  bool ok_ = false;
  std::vector<Bytes> received_;
};

}  // namespace varnok::test
