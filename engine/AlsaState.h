#pragma once
// The parts of AlsaSystem, private to its files, one type to each: the relay thread's side
// (AlsaRelaySide, AlsaRelayThread.cpp), the control side on the GUI thread (AlsaControlSide,
// AlsaControl.cpp), and the glue that opens and closes them (AlsaSystem::State, AlsaSystem.cpp).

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

// Our relay client and its two ports, as both sides address them; set as the system opens.
struct AlsaOurPorts {
  int client = -1;
  int in_port = -1;
  int out_port = -1;
  snd_seq_addr_t Of(Direction direction) const {
    return {static_cast<unsigned char>(client),
            static_cast<unsigned char>(direction == Direction::kIn ? in_port : out_port)};
  }
};

// The relay thread and the GUI thread's side of the handshakes with it (wake, drop, sync).
struct AlsaRelaySide {
  explicit AlsaRelaySide(const AlsaOurPorts& our_ports) : ours(our_ports) {}

  const AlsaOurPorts& ours;
  Relay* relay = nullptr;      // the session's; set before the relay thread starts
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
  // The control client's handle and port that wake events come from (GUI thread).
  snd_seq_t* waker = nullptr;
  int waker_port = -1;
  // The relay thread found the sequencer gone: the flag, and an eventfd the GUI thread watches.
  std::atomic<bool> lost{false};
  UniqueFd gone;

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
};

// The control client, on the GUI thread: lists ports, subscribes them to ours, and hears the
// system's announcements.
struct AlsaControlSide {
  explicit AlsaControlSide(const AlsaOurPorts& our_ports) : ours(our_ports) {}

  const AlsaOurPorts& ours;
  SeqHandle control;
  int control_client = -1;
  int announce_port = -1;  // on the control client: receives the system's announcements
  UniqueFd notify;         // epoll over the control handle and the relay side's `gone`

  // What we subscribed; owned = false when the subscription was already there.
  struct Connection {
    bool active = false;
    bool owned = false;
    snd_seq_addr_t sender{};
    snd_seq_addr_t dest{};
  };
  Connection source;
  Connection destination;
  Connection& ConnectionOf(Direction direction) {
    return direction == Direction::kIn ? source : destination;
  }
  // Our port of `direction` and the port `other`, as sender and destination.
  struct Ends {
    snd_seq_addr_t sender, dest;
  };
  Ends EndsWith(Direction direction, const snd_seq_addr_t& other) const {
    return direction == Direction::kIn ? Ends{other, ours.Of(direction)}
                                       : Ends{ours.Of(direction), other};
  }

  // The ports of a direction as the system has them now.
  std::vector<PortInfo> List(Direction direction);
  bool StillListed(Direction direction, const PortInfo& port);
  bool Subscribe(Connection& c, const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  bool Subscribed(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  bool Reconnect(Direction direction, const PortInfo& port);
  // Also watches `gone` (the relay side's) through `notify`.
  bool WatchAnnouncements(int gone);
  void Unsubscribe(Connection& c);
  SystemChanges TakeChanges();
};

struct AlsaSystem::State {
  std::string client_name;
  int input_pool = 0;
  AlsaOurPorts ours;
  AlsaRelaySide relay{ours};
  AlsaControlSide control{ours};
};

}  // namespace varnok
