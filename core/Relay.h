#pragma once
// The relay: intake, filter and send for one input and one output.
//
// Threading rule
// - The GUI thread owns everything but the relay path: it opens and closes ports, sets the
//   filter word and the open flags. It never touches MIDI data.
// - The relay path runs in the MIDI system's real-time context: JACK's process callback, or the
//   ALSA relay thread. It reads the filter word and the open flags with acquire loads for every
//   message, so a change takes effect with the next one.
// - On the relay path nothing locks, allocates, logs or throws, and messages leave in the order
//   they arrived. Counters are relaxed atomics, read by the GUI and benchmarks only.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "FilterFlags.h"
#include "MessageFilter.h"
#include "MidiParser.h"
#include "NoteTracker.h"
#include "RelayHandshake.h"
#include "ShortMessage.h"

namespace varnok {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the relay path's flags and counters must be lock-free");

// Bumps a counter that only the relay path writes: no locked read-modify-write needed.
inline void Bump(std::atomic<uint64_t>& counter) noexcept {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Every message taken in while the input was open ends in exactly one of the first four, so
// the relay path bumps one counter a message and what it received is their sum.
struct RelayCounters {
  std::atomic<uint64_t> dropped{0};      // by the filter, or Active Sensing
  std::atomic<uint64_t> sent{0};         // handed to the output
  std::atomic<uint64_t> send_failed{0};  // the output refused it (full buffer, gone)
  std::atomic<uint64_t> unsent{0};       // no output was open
  std::atomic<uint64_t> overruns{0};     // the MIDI system reported lost input

  // The four outcomes as read at one time, each once, so that they agree with their sum.
  struct Outcomes {
    uint64_t dropped, sent, send_failed, unsent;
    // Short messages taken in while the input was open. Each counter only grows, so later
    // reads never give a smaller sum.
    uint64_t Received() const noexcept { return dropped + sent + send_failed + unsent; }
  };
  Outcomes Read() const noexcept {
    return {dropped.load(std::memory_order_relaxed), sent.load(std::memory_order_relaxed),
            send_failed.load(std::memory_order_relaxed), unsent.load(std::memory_order_relaxed)};
  }
  uint64_t Received() const noexcept { return Read().Received(); }
};

class Relay {
 public:
  FilterFlags& Flags() noexcept { return flags_; }
  const FilterFlags& Flags() const noexcept { return flags_; }
  RelayCounters& Counters() noexcept { return counters_; }

  // "MidiInHandle is not null" and "MidiOutHandle is not null", as seen by the relay.
  void SetInputOpen(bool open) noexcept { input_open_.store(open, std::memory_order_release); }
  void SetOutputOpen(bool open) noexcept { output_open_.store(open, std::memory_order_release); }
  bool InputOpen() const noexcept { return input_open_.load(std::memory_order_acquire); }
  bool OutputOpen() const noexcept { return output_open_.load(std::memory_order_acquire); }

  // Starts a fresh byte stream, as when an input is opened. GUI thread, while the input is closed.
  void ResetStream() noexcept { parser_.Reset(); }
  // Forgets what the relay path kept between messages (the byte stream, the notes it sounded, a
  // release it never answered), for a system put in place of another. GUI thread, while no
  // relay path runs.
  void ForgetPath() noexcept {
    parser_.Reset();
    tracker_.Clear();
    release_.Forget();
  }

  // Raw bytes from the input (one JACK event, or an ALSA event decoded to bytes).
  // send(const ShortMessage&) -> bool writes one message to the output.
  template <class Send>
  void IntakeBytes(const uint8_t* data, std::size_t size, Send&& send) noexcept {
    if (!InputOpen()) return;
    if (ShortMessage whole; parser_.TakeWhole(data, size, whole)) {
      Intake(whole, send);  // the common case: no byte-by-byte reading
      return;
    }
    parser_.Feed(data, size, [&](const ShortMessage& m) { Intake(m, send); });
  }

  // Raw bytes from the input that are a piece of a SysEx started in an earlier event (or whose
  // start was lost): read as SysEx, never as data for the running status before them.
  template <class Send>
  void IntakeSysExPiece(const uint8_t* data, std::size_t size, Send&& send) noexcept {
    if (!InputOpen()) return;
    parser_.EnterSysEx();
    parser_.Feed(data, size, [&](const ShortMessage& m) { Intake(m, send); });
  }

  // One short message from an input whose every event is a whole message with its status (the
  // ALSA sequencer): no running status carries from one to the next, so the parser is not
  // involved.
  template <class Send>
  void IntakeMessage(const ShortMessage& m, Send&& send) noexcept {
    if (!InputOpen()) return;
    Intake(m, send);
  }

  // One packed short message from the input.
  template <class Send>
  void IntakePacked(uint32_t packed, Send&& send) noexcept {
    IntakeMessage(ShortMessage::FromPacked(packed), send);
  }

  // Release before the output closes. The GUI asks and waits; the relay path answers the next
  // time it runs (ServiceRelease), with a Note Off for each held note and CC 64 = 0 for each
  // pedal down, on the output that sounded them.
  uint32_t RequestRelease() noexcept { return release_.Make(); }
  bool ReleaseDone(uint32_t ticket) const noexcept { return release_.Answered(ticket); }
  template <class Send>
  void ServiceRelease(Send&& send) noexcept {
    uint32_t requested = 0;
    if (!release_.Pending(requested)) return;
    if (OutputOpen() && !tracker_.ReleaseAll(send)) return;  // the rest goes next time
    if (!OutputOpen()) tracker_.Clear();  // nothing can sound what was never sent here
    release_.Answer(requested);
  }

 private:
  // Filter and send: Active Sensing dropped, the channel test, the kind test, then the send if
  // an output is open. What ends a note or pedal that this relay sounded is let through
  // whatever the filter says now.
  template <class Send>
  [[gnu::always_inline]] void Intake(ShortMessage m, Send& send) noexcept {
    if (FilterDrops(flags_.DropWord(), m.status) && !tracker_.Releases(m)) {
      Bump(counters_.dropped);
      return;
    }
    if (!OutputOpen()) {
      Bump(counters_.unsent);
      return;
    }
    if (send(m)) {
      Bump(counters_.sent);
      tracker_.Sent(m);
    } else {
      Bump(counters_.send_failed);
    }
  }

  FilterFlags flags_;
  std::atomic<bool> input_open_{false};
  std::atomic<bool> output_open_{false};
  RelayCounters counters_;
  RelayTicket release_;
  MidiParser parser_;    // relay path only
  NoteTracker tracker_;  // relay path only
};

}  // namespace varnok
