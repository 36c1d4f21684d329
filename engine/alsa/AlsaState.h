#pragma once
// The parts of AlsaSystem, private to its files, one type to each and each in the file of its
// name: the relay thread with the GUI thread's side of its handshakes (AlsaRelayThread), the
// control client on the GUI thread (AlsaControl), and the glue that opens and closes them
// (AlsaSystem::State, AlsaSystem.cpp).

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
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
struct AlsaRelayThread {
  explicit AlsaRelayThread(const AlsaOurPorts& our_ports) : ours(our_ports) {}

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
  // Why the relay thread stopped relaying, kept for the GUI thread to note, since the relay path
  // notes nothing: the call that failed (upper half) and its errno (lower half); 0 for nothing.
  // The first one stays until it is taken.
  enum FailedCall : uint64_t { kReadFailed = 1, kPollFailed = 2 };
  std::atomic<uint64_t> failure{0};
  static_assert(std::atomic<uint64_t>::is_always_lock_free);

  void Run() noexcept;
  void Record(FailedCall call, int error) noexcept;
  // GUI thread: notes what the relay thread recorded, if anything, after a change or its end.
  void NoteWhyItStopped();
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

// The ports and clients that left, as the system announced them, each exit numbered in the order
// it was read. Sequencer addresses are reused at once, and so are names (a program started
// again): a port listed before an exit at its address is not the port there now, whatever its
// names.
class AlsaDepartures {
 public:
  void ClientLeft(unsigned char client) { client_left_[client] = ++count_; }
  void PortLeft(const snd_seq_addr_t& a) { port_left_[Code(a)] = ++count_; }
  void Missed() { all_left_ = ++count_; }  // announcements lost: any port may have left
  uint64_t Count() const { return count_; }
  // The number of the last exit that took the port at `a` away, 0 if none did.
  uint64_t LastAt(const snd_seq_addr_t& a) const {
    const auto port = port_left_.find(Code(a));
    return std::max(
        {all_left_, client_left_[a.client], port == port_left_.end() ? uint64_t{0} : port->second});
  }

 private:
  static int Code(const snd_seq_addr_t& a) { return a.client << 8 | a.port; }
  uint64_t count_ = 0;
  uint64_t all_left_ = 0;
  std::array<uint64_t, 256> client_left_{};
  std::unordered_map<int, uint64_t> port_left_;
};

// The control client, on the GUI thread: lists ports, subscribes them to ours, and hears the
// system's announcements.
struct AlsaControl {
  explicit AlsaControl(const AlsaOurPorts& our_ports) : ours(our_ports) {}

  const AlsaOurPorts& ours;
  SeqHandle control;
  int control_client = -1;
  int announce_port = -1;  // on the control client: receives the system's announcements
  // epoll over the control handle, `unreported` and the relay thread's `gone`
  UniqueFd notify;
  // Announcements are read as a port is listed or connected too: what changed is kept for
  // TakeChanges, and `unreported` (an eventfd) keeps `notify` readable until it is taken.
  bool ports_changed = false;
  UniqueFd unreported;
  AlsaDepartures departures;
  // departures.Count() at the last listing of each direction, the one Connect is given a port of
  uint64_t sources_listed_after = 0;
  uint64_t destinations_listed_after = 0;
  uint64_t& ListedAfter(Direction direction) {
    return direction == Direction::kIn ? sources_listed_after : destinations_listed_after;
  }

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
  Ends Endpoints(Direction direction, const snd_seq_addr_t& other) const {
    return direction == Direction::kIn ? Ends{other, ours.Of(direction)}
                                       : Ends{ours.Of(direction), other};
  }

  // Where a call fails, the reason is noted (Diagnostics.h) and the answer is empty: a question
  // the system could not answer is not taken for a no.
  //
  // The ports of a direction as the system has them now.
  std::optional<std::vector<PortInfo>> List(Direction direction);
  // The same for the lists: the listing that StillListed holds a port to.
  std::vector<PortInfo> Listing(Direction direction);
  std::optional<bool> StillListed(Direction direction, const snd_seq_addr_t& addr,
                                  const PortInfo& port);
  bool Subscribe(Connection& c, const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  std::optional<bool> Subscribed(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  MidiSystem::Reattach Reconnect(Direction direction, const PortInfo& port);
  // Also watches `gone` (the relay thread's) through `notify`. False, with the reason noted, when
  // it cannot.
  bool WatchAnnouncements(int gone);
  void Unsubscribe(Connection& c);
  SystemChanges TakeChanges();
  // Reads every announcement waiting; true when one changed the ports.
  bool ReadAnnouncements();
  // The same outside TakeChanges, which is then still to come.
  void CatchUp();
};

// Notes "ALSA: WHAT", with ALSA's text for the error `rc` (negative, or a plain errno value
// given negated) where there is one. GUI thread (Diagnostics.h).
void NoteAlsaFailure(const std::string& what, int rc = 0);

struct AlsaSystem::State {
  std::string client_name;
  int input_pool = 0;
  AlsaOurPorts ours;
  AlsaRelayThread relay{ours};
  AlsaControl control{ours};
};

}  // namespace varnok
