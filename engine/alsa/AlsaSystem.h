#pragma once
// The ALSA sequencer: one client with an input port and an output port. A relay thread reads
// the input and delivers directly to the output's subscribers (no queue).
//
// An snd_seq_t is not safe for concurrent use, so there are two handles: the relay thread's
// (our client with both ports: it reads the input and writes the output) and a control handle
// on the GUI thread, which lists ports and subscribes them to ours, as aconnect does.
//
// The control handle also listens to the system's announce port (0:1) for ports and clients
// that come and go; Connect refuses an address that a port or client left after the listing
// (addresses are reused at once). NotifyFd is an epoll descriptor over that handle, an eventfd
// on which the relay thread reports a sequencer that went away, and one that keeps news read
// early (by a listing or a connection) waiting for TakeChanges, so the GUI thread watches one fd.
//
// The files: AlsaSystem.cpp opens and closes, AlsaRelayThread.cpp is the relay thread,
// AlsaControl.cpp the control client, AlsaCodec.cpp turns events into bytes and messages into
// events.

#include <memory>
#include <string_view>

#include "MidiSystem.h"

namespace varnok {

class AlsaSystem final : public MidiSystem {
 public:
  // Events the kernel holds for our input before it reports an overrun (its maximum).
  static constexpr int kInputPool = 2000;

  // Null when the sequencer cannot be opened (no /dev/snd/seq), with the reason noted
  // (Diagnostics.h); without a device libasound is not asked, so it prints nothing of its own.
  static std::unique_ptr<AlsaSystem> Open(std::string_view client_name = kClientName,
                                          int input_pool = kInputPool);
  ~AlsaSystem() override;

  std::string_view SystemName() const override { return "ALSA"; }
  std::string_view BackEnd() const override { return "ALSA"; }
  bool RunsOnServer() const override { return false; }
  std::vector<PortInfo> ListPorts(Direction direction) override;
  std::string OwnOutputName() const override;
  bool Connect(Direction direction, const PortInfo& port) override;
  void Disconnect(Direction direction) override;
  RelayWait SyncRelay() override;
  Reattach Reconnect(Direction direction, const PortInfo& port) override;
  int NotifyFd() const override;
  SystemChanges TakeChanges() override;
  bool Lost() const override;
  std::unique_ptr<MidiSystem> Reopen() override;
  bool AttachRelay(Relay& relay) override;
  void WakeRelay() override;
  bool RelayAlive() const override { return !Lost(); }

 private:
  friend struct AlsaSystemTestAccess;
  struct State;
  AlsaSystem();
  std::unique_ptr<State> state_;
};

}  // namespace varnok
