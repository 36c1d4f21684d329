#pragma once
// JACK: one client, one MIDI input port and one MIDI output port. Messages are forwarded inside
// the process callback at the frame offset they arrived at, so the relay adds no latency and no
// jitter.
//
// JACK's port registration, rename, property and shutdown callbacks run on its notification
// thread (the shutdown one also on the process thread, when a cycle's wait fails): they only set
// an atomic flag and write an eventfd, which the GUI thread watches. Every JACK call is made on
// the GUI thread (but the first client's opening and activation, on its opening thread before
// the GUI thread takes it: THREADS.md), never in a callback.
//
// The same code serves PipeWire through its libjack (pw-jack); SystemName then says "PipeWire".
//
// libjack ends its threads with pthread_cancel, set to act at any instruction (asynchronous
// cancellation), when the GUI thread closes the client: at exit, at a reopen, after a loss. A
// thread can be running one of our callbacks just then. A cancellation unwinds the thread's
// stack, and an unwind that meets a noexcept frame ends the program. So each callback is a thin
// entry (see HoldOffCancellation in JackCallbacks.cpp) that holds cancellation off while our
// code runs: the flag and its wake-up always go together, and a pending cancellation acts only
// as the entry lets go, where there is nothing of ours left to unwind. The handlers call none
// of libc's cancellation points, which would let a cancellation in early.
//
// The files: JackSystem.cpp the client's life (open, activation, changes, close),
// JackCallbacks.cpp what libjack calls, JackPorts.cpp listing and connecting.

#include <jack/jack.h>
#include <jack/metadata.h>
#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "MidiSystem.h"
#include "UniqueFd.h"

namespace varnok {

class JackSystem final : public MidiSystem {
 public:
  // Connects to a running server (never starts one); null when there is none, with what
  // jack_status_t said noted (Diagnostics.h).
  static std::unique_ptr<JackSystem> Open(std::string_view client_name = kClientName);
  // The same, without libjack's complaints about a missing server: for trying again and again.
  static std::unique_ptr<JackSystem> OpenQuietly(std::string_view client_name = kClientName);
  // The most short messages that one MIDI output port of the client carries in a cycle, where
  // libjack carries fewer than its port buffer takes: PipeWire's (see JackSystem.cpp). UINT32_MAX
  // where the buffer is the only limit (jackd).
  static uint32_t ShortMessagesPerCycle(jack_client_t* client);
  ~JackSystem() override;

  std::string_view SystemName() const override { return server_; }
  std::string_view BackEnd() const override { return "JACK"; }
  bool RunsOnServer() const override { return true; }
  std::vector<PortInfo> ListPorts(Direction direction) override;
  std::string OwnOutputName() const override;
  bool Connect(Direction direction, const PortInfo& port) override;
  void Disconnect(Direction direction) override;
  RelayWait SyncRelay() override;
  Reattach Reconnect(Direction direction, const PortInfo& port) override;
  int NotifyFd() const override { return notify_fd_.get(); }
  SystemChanges TakeChanges() override;
  bool Lost() const override { return server_gone_.load(std::memory_order_acquire); }
  std::unique_ptr<MidiSystem> Reopen() override;
  bool AttachRelay(Relay& relay) override;
  void WakeRelay() override {}  // runs every cycle
  bool RelayAlive() const override { return !Lost(); }
  std::optional<uint64_t> RelayRuns() const override {
    return cycles_.load(std::memory_order_acquire);
  }

 private:
  friend struct JackSystemTestAccess;  // tests call the entries directly
  JackSystem() = default;
  // The two ends of a connection in `direction` between our port and the port `other`.
  struct Ends {
    const char* from;
    const char* to;
  };
  Ends Endpoints(Direction direction, const std::string& other) const;
  // jack_connect between our port of `direction` and the port `other`: its answer, EEXIST where
  // the connection is there already. Any other refusal is noted, `again` after the ends.
  int ConnectTo(Direction direction, const std::string& other, const char* again);
  jack_port_t* Own(Direction direction) const { return direction == Direction::kIn ? in_ : out_; }
  std::string& Connected(Direction direction) {
    return direction == Direction::kIn ? source_ : destination_;
  }
  uint64_t& GoneAtConnection(Direction direction) {
    return gone_at_connection_[direction == Direction::kIn ? 0 : 1];
  }
  // The entries libjack calls; each runs one of the handlers below with cancellation held off.
  static int Process(jack_nframes_t frames, void* self);
  static void Shutdown(void* self);
  static void PortRegistered(jack_port_id_t, int, void* self);
  static void PortRenamed(jack_port_id_t, const char*, const char*, void* self);
  static void PropertyChanged(jack_uuid_t, const char*, jack_property_change_t, void* self);
  static void ThreadStarted(void* self);
  // Never inlined into an entry: their noexcept would give the entry a frame that an unwind
  // cannot pass.
  [[gnu::noinline]] void RunCycle(jack_nframes_t frames) noexcept;
  [[gnu::noinline]] void OnServerGone() noexcept;
  [[gnu::noinline]] void OnPortsChanged(bool port_gone = false) noexcept;
  bool MakeNotifyFd();
  // Sets what libjack calls; false when the client would be of no use (the refusals noted).
  bool SetCallbacks();
  // True when the libjack hands SysEx over in pieces, the later ones without a status byte
  // (PipeWire's from 1.3.81 on).
  static bool SysExComesInPieces();
  void Poke() noexcept;
  void ReleaseClient();
  [[gnu::noinline]] void OnThreadStarted() noexcept;
  void AwaitNotificationThreadEnd() const;

  Relay* relay_ = nullptr;  // the session's, set before the client is activated
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  uint32_t cycle_room_ = UINT32_MAX;  // messages our output takes in a cycle
  std::string client_name_;
  std::string_view server_ = "JACK";  // or "PipeWire", from the libjack that answered
  std::string in_name_;  // our ports' full names, kept so they stay known after a shutdown
  std::string out_name_;
  UniqueFd notify_fd_;  // epoll over the two below: readable while changes wait
  UniqueFd event_fd_;   // poked by the callbacks
  UniqueFd settle_fd_;  // timerfd: a port change told again once settled (PipeWire)
  bool settle_ = false;
  // An event that starts with a data byte is then a piece of SysEx: PipeWire's libjack hands
  // nothing else over so, as it keeps no running status.
  const bool sysex_in_pieces_ = SysExComesInPieces();
  std::atomic<bool> ports_changed_{false};
  std::atomic<uint64_t> ports_gone_{0};  // ports unregistered so far, any client's
  // ports_gone_ when each side's connection was last made, or found there by the server.
  uint64_t gone_at_connection_[2] = {0, 0};
  std::string source_;       // the port we connected to our input, or empty
  std::string destination_;  // the port we connected our output to, or empty
  std::atomic<uint64_t> cycles_{0};
  std::atomic<bool> server_gone_{false};
  // The client's threads as they started (jackd's libjack runs the thread init callback on its
  // process thread and on its notification thread): pthread handle and kernel thread id.
  static constexpr int kThreadSlots = 4;
  std::array<std::atomic<pthread_t>, kThreadSlots> started_threads_{};
  std::array<std::atomic<pid_t>, kThreadSlots> started_tids_{};
  std::atomic<int> threads_started_{0};
  pthread_t process_thread_{};  // jack_client_thread_id once activated
};

}  // namespace varnok
