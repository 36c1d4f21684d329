#pragma once
// The GUI thread's handshakes with the relay path (the threads are described in THREADS.md):
// - a request (RelayTicket): the GUI thread asks, wakes the relay path, and waits for the
//   answer; the relay path answers the next time it runs (release the sounding notes, drop
//   what waits in the input);
// - a sync (RelayFence): after the GUI thread cleared an open flag, it waits until the relay
//   path has finished any message it began before, so that nothing is taken in or sent after;
// - the one wait behind both (WaitForRelay): bounded by kRelayWaitLimit, and it says how it
//   ended. Nothing here locks, allocates or makes a system call on the relay path's side.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace varnok {

// How long the GUI thread waits for the relay path to answer (a release before the output
// closes, a sync after a flag changed). The relay path answers within a JACK period, or at once
// on the ALSA thread; but on a loaded machine a cycle can come hundreds of milliseconds late, and
// giving up then would leave notes sounding. A system that is gone is not waited for.
inline constexpr std::chrono::milliseconds kRelayWaitLimit{2000};
// A relay path that runs in a server's cycles and has not run twice since the wait began has not
// had its chance yet: a JACK server starved of the processor (2 cores beside busy loops) ran 15
// cycles in 5 s. It is waited for up to this long, since a Stop that gives up before the Note
// Offs have gone leaves them sounding.
inline constexpr std::chrono::milliseconds kRelayStarvedLimit{10000};

enum class RelayWait {
  kAnswered,  // the relay path did what was asked
  kGone,      // the relay path no longer runs: nothing to wait for
  kTimedOut,  // the relay path had its time, and its chances, without an answer
};

// Waits on the GUI thread until answered() holds or alive() no longer does. `runs()` counts the
// relay path's runs (a JACK client's cycles), or is empty where the relay path runs whenever it
// is woken. The wait gives up after kRelayWaitLimit once the relay path has run twice since it
// began, or where its runs are not counted; else after kRelayStarvedLimit. All three are plain
// atomic loads of what the relay path writes.
template <class Answered, class Alive, class Runs>
RelayWait WaitForRelay(Answered&& answered, Alive&& alive, Runs&& runs) {
  const auto start = std::chrono::steady_clock::now();
  const std::optional<uint64_t> first = runs();
  for (;;) {
    if (answered()) return RelayWait::kAnswered;
    if (!alive()) return RelayWait::kGone;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= kRelayStarvedLimit) return RelayWait::kTimedOut;
    if (waited >= kRelayWaitLimit) {
      const std::optional<uint64_t> now = runs();
      if (!first || !now || *now - *first >= 2) return RelayWait::kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// The same, for a relay path that runs whenever it is woken: at most kRelayWaitLimit.
template <class Answered, class Alive>
RelayWait WaitForRelay(Answered&& answered, Alive&& alive) {
  return WaitForRelay(answered, alive, [] { return std::optional<uint64_t>(); });
}

// A request the GUI thread makes of the relay path. Requests count up; the relay path answers
// the newest one it saw, which answers every earlier one with it.
class RelayTicket {
 public:
  // GUI thread: a new request; wake the relay path after it.
  uint32_t Make() noexcept { return requested_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  bool Answered(uint32_t ticket) const noexcept {
    return static_cast<int32_t>(answered_.load(std::memory_order_acquire) - ticket) >= 0;
  }
  // GUI thread, while no relay path runs: an unanswered request is dropped.
  void Forget() noexcept {
    answered_.store(requested_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }

  // Relay path: true when a request waits, with the newest in `request`.
  bool Pending(uint32_t& request) const noexcept {
    request = requested_.load(std::memory_order_acquire);
    return request != answered_.load(std::memory_order_relaxed);
  }
  void Answer(uint32_t request) noexcept { answered_.store(request, std::memory_order_release); }

 private:
  std::atomic<uint32_t> requested_{0};
  std::atomic<uint32_t> answered_{0};
};

// The sync for a relay path that handles one message (or event) at a time between Begin and
// End. Odd while it handles one, even between.
class RelayFence {
 public:
  // Relay path, around each message.
  void Begin() noexcept {
    epoch_.fetch_add(1, std::memory_order_relaxed);
    // Pairs with the fence in Sync: either Sync sees this message begun, or this message sees
    // the flag cleared before Sync.
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  void End() noexcept { epoch_.fetch_add(1, std::memory_order_release); }

  // GUI thread, after a flag was cleared: waits for the message under way, if one is.
  template <class Alive>
  RelayWait Sync(Alive&& alive) const {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint32_t seen = epoch_.load(std::memory_order_acquire);
    if ((seen & 1u) == 0) return RelayWait::kAnswered;  // between messages: the next sees it
    return WaitForRelay([&] { return epoch_.load(std::memory_order_acquire) != seen; }, alive);
  }

 private:
  std::atomic<uint32_t> epoch_{0};
};

static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the handshakes' counters must be lock-free on the relay path");

}  // namespace varnok
