#pragma once
// The parts of AlsaSystem, private to its files: the relay thread (AlsaRelayThread.cpp), the
// control side (AlsaControl.cpp), and the glue that opens and closes them (AlsaSystem.cpp).

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlsaCodec.h"
#include "AlsaSystem.h"
#include "RelayHandshake.h"
#include "UniqueFd.h"

namespace varnok {

struct SeqClose {
  void operator()(snd_seq_t* s) const noexcept { snd_seq_close(s); }
};
using SeqHandle = std::unique_ptr<snd_seq_t, SeqClose>;

struct AlsaSystem::State {
  Relay* relay = nullptr;  // the session's; set before the relay thread starts
  std::string client_name;
  int input_pool = 0;
  int client = -1;
  int in_port = -1;
  int out_port = -1;
  int control_client = -1;
  std::atomic<bool> lost{false};
  UniqueFd gone;  // eventfd: the relay thread found the sequencer gone

  // --- the relay thread (AlsaRelayThread.cpp) ---
  SeqHandle seq;               // relay thread only, once it runs
  alsa::EventDecoder decoder;  // relay thread only
  UniqueFd wake;
  static constexpr int kMaxPollFds = 8;
  pollfd fds[kMaxPollFds] = {};
  int nfds = 0;
  RelayFence fence;  // around each event
  // Requests to the relay thread, each followed by a wake-up (Wake), which counts in `wakes`.
  static constexpr snd_seq_event_type_t kWakeEvent = SND_SEQ_EVENT_USR0;
  std::atomic<uint32_t> wakes{0};
  std::atomic<bool> stop{false};
  RelayTicket drop;  // discard what waits in our input
  std::thread thread;

  void Run() noexcept;
  void Wake() noexcept;
  RelayWait DropPendingInput();
  bool ServiceRequests() noexcept;
  bool SequencerGone() noexcept;
  void WaitForStop() noexcept;
  void HandleEvent(const snd_seq_event_t& ev) noexcept;
  bool Send(const ShortMessage& m) noexcept;
  bool StartThread();
  void StopThread();

  // --- the control side, GUI thread (AlsaControl.cpp) ---
  SeqHandle control;
  int announce_port = -1;  // on the control client: receives the system's announcements
  UniqueFd notify;         // epoll over the control handle and `gone`

  // What we subscribed; owned = false when the subscription was already there.
  struct Connection {
    bool active = false;
    bool owned = false;
    snd_seq_addr_t sender{};
    snd_seq_addr_t dest{};
  };
  Connection source;
  Connection destination;

  std::vector<PortInfo> List(unsigned int caps);
  bool StillNamed(const snd_seq_addr_t& addr, const std::string& listed);
  bool Subscribe(Connection& c, const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  bool Subscribed(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  Connection& ConnectionOf(Direction direction) {
    return direction == Direction::kIn ? source : destination;
  }
  // Our port of `direction` and the port `other`, as sender and destination.
  struct Ends {
    snd_seq_addr_t sender, dest;
  };
  snd_seq_addr_t Ours(Direction direction) const;
  Ends EndsWith(Direction direction, const snd_seq_addr_t& other) const {
    return direction == Direction::kIn ? Ends{other, Ours(direction)}
                                       : Ends{Ours(direction), other};
  }
  bool Reconnect(Direction direction, const PortInfo& port);
  bool WatchAnnouncements();
  void Unsubscribe(Connection& c);
  SystemChanges TakeChanges();
};

}  // namespace varnok
