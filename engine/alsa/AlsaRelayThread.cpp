// AlsaSystem's relay thread: reads our input port, relays, and writes our output port directly
// to its subscribers. Also the GUI thread's side of the handshakes with it (wake, drop, sync).

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "AlsaState.h"
#include "Diagnostics.h"
#include "RelayMark.h"

namespace varnok {

// One blocking read waits for the next event and takes it in one call, or hands out the next
// one of those the last read brought: one system call per event in, one out, as for the least
// a thru can do. The GUI thread's requests come as a wake event on our own input (Wake), so
// that the read returns; they are looked at between events, which costs a load.
void AlsaRelayThread::Run() noexcept {
  snd_seq_t* s = seq.get();  // made blocking before the thread started (StartThread)
  VARNOK_RELAY_ENTRY();
  uint32_t seen = 0;
  for (;;) {
    if (const uint32_t w = wakes.load(std::memory_order_acquire); w != seen) {
      seen = w;
      if (!ServiceRequests()) return;
    }
    snd_seq_event_t* ev = nullptr;
    const int rc = snd_seq_event_input(s, &ev);
    if (rc >= 0) {
      if (ev) HandleEvent(*ev);
      continue;
    }
    if (rc == -ENOSPC) {  // the kernel FIFO overflowed and was cleared; read on
      relay->Counters().overruns.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (rc == -EINTR || rc == -EAGAIN) continue;
    if (SequencerGone()) {
      Record(kReadFailed, -rc);
      lost.store(true, std::memory_order_release);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(gone.get(), &one, sizeof one);
      WaitForStop();
      return;
    }
  }
}

// Stop, drop what waits in our input, release what this relay sounded. False: stop.
bool AlsaRelayThread::ServiceRequests() noexcept {
  if (stop.load(std::memory_order_acquire)) return false;
  if (uint32_t requested = 0; drop.Pending(requested)) {
    snd_seq_drop_input(seq.get());  // our user-space buffer and the kernel FIFO
    drop.Answer(requested);
  }
  relay->ServiceRelease([this](const ShortMessage& m) noexcept { return Send(m); });
  return true;
}

// After a read failed for another reason than those above: waits until the sequencer's
// descriptors or the eventfd say more. True when the descriptors report the sequencer gone, or
// the wait itself fails (the thread could only spin then).
bool AlsaRelayThread::SequencerGone() noexcept {
  for (;;) {
    if (::poll(fds, static_cast<nfds_t>(nfds), -1) < 0) {
      if (errno == EINTR) continue;
      Record(kPollFailed, errno);
      return true;
    }
    for (int i = 1; i < nfds; ++i)
      if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    if (fds[0].revents != 0) {  // the reads do not empty it: do it here, or this would not wait
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(fds[0].fd, &count, sizeof count);
    }
    return false;
  }
}

// With the sequencer gone only the eventfd wakes us; requests are still answered (a release
// has nothing to send to), until the stop. A wait that fails ends the thread: the GUI thread's
// requests then go unanswered, and their bounded waits give up.
void AlsaRelayThread::WaitForStop() noexcept {
  for (;;) {
    if (::poll(fds, 1, -1) < 0 && errno != EINTR) {
      Record(kPollFailed, errno);
      return;
    }
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(fds[0].fd, &count, sizeof count);
    if (!ServiceRequests()) return;
  }
}

void AlsaRelayThread::HandleEvent(const snd_seq_event_t& ev) noexcept {
  fence.Begin();
  alsa::IntakeEvent(*relay, decoder, ev,
                    [this](const ShortMessage& m) noexcept { return Send(m); });
  fence.End();
}

void AlsaRelayThread::Record(FailedCall call, int error) noexcept {
  uint64_t none = 0;
  failure.compare_exchange_strong(none, uint64_t{call} << 32 | static_cast<uint32_t>(error),
                                  std::memory_order_release, std::memory_order_relaxed);
}

bool AlsaRelayThread::Send(const ShortMessage& m) noexcept {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (!alsa::EncodeShortMessage(m, ev)) return false;
  snd_seq_ev_set_source(&ev, static_cast<unsigned char>(ours.out_port));
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  return snd_seq_event_output_direct(seq.get(), &ev) >= 0;
}

// --- the GUI thread's side ----------------------------------------------------------------

void AlsaRelayThread::NoteWhyItStopped() {
  const uint64_t taken = failure.exchange(0, std::memory_order_acquire);
  if (taken == 0) return;
  const int error = static_cast<int>(taken & 0xFFFF'FFFF);
  if (taken >> 32 == kReadFailed)
    NoteAlsaFailure("the sequencer went away as our input was read", -error);
  else
    NoteAlsaFailure("the relay thread could not wait for events, and stopped", -error);
}

// The relay thread may sit in a blocking read: an event from the control client to our input
// makes it return. Should the event not get in (our input's FIFO full), the thread has events
// to read and comes to the request all the same. The eventfd serves once the sequencer is gone.
void AlsaRelayThread::Wake() noexcept {
  wakes.fetch_add(1, std::memory_order_acq_rel);
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ev.type = kWakeEvent;
  snd_seq_ev_set_source(&ev, static_cast<unsigned char>(waker_port));
  snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(ours.client),
                      static_cast<unsigned char>(ours.in_port));
  snd_seq_ev_set_direct(&ev);
  snd_seq_event_output_direct(waker, &ev);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
}

// Events that waited in our input while it was closed belong to an earlier opening: the relay
// thread discards them before a new source is connected. Bounded wait.
RelayWait AlsaRelayThread::DropPendingInput() {
  const uint32_t request = drop.Make();
  Wake();
  return WaitForRelay([&] { return drop.Answered(request); }, [] { return true; });
}

}  // namespace varnok
