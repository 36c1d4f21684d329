// AlsaSystem's relay thread: reads our input port, relays, and writes our output port directly
// to its subscribers. Also the GUI thread's side of the handshakes with it (wake, drop, sync).

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "AlsaState.h"

namespace varnok {

void AlsaSystem::State::Run() noexcept {
  int count = nfds;
  for (;;) {
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      uint64_t count_read = 0;
      [[maybe_unused]] const ssize_t got = ::read(fds[0].fd, &count_read, sizeof count_read);
      if (stop.load(std::memory_order_acquire)) return;
      if (uint32_t requested = 0; drop.Pending(requested)) {
        snd_seq_drop_input(seq.get());  // our user-space buffer and the kernel FIFO
        drop.Answer(requested);
      }
      relay->ServiceRelease([this](const ShortMessage& m) noexcept { return Send(m); });
    }
    bool failed = false;
    for (int i = 1; i < count; ++i)
      failed |= (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (failed) {
      count = 1;  // the sequencer is gone: only wait to be closed
      lost.store(true, std::memory_order_release);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(gone.get(), &one, sizeof one);
      continue;
    }
    DrainInput();
  }
}

void AlsaSystem::State::DrainInput() noexcept {
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int rc = snd_seq_event_input(seq.get(), &ev);
    if (rc == -ENOSPC) {  // the kernel FIFO overflowed and was cleared; read on
      relay->Counters().overruns.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (rc < 0) return;  // -EAGAIN: nothing more to read
    if (ev) HandleEvent(*ev);
  }
}

void AlsaSystem::State::HandleEvent(const snd_seq_event_t& ev) noexcept {
  fence.Begin();
  uint8_t bytes[alsa::EventDecoder::kMaxBytes];
  if (const std::size_t n = decoder.DecodeForRelay(ev, bytes); n > 0)
    relay->IntakeBytes(bytes, n, [this](const ShortMessage& m) noexcept { return Send(m); });
  fence.End();
}

bool AlsaSystem::State::Send(const ShortMessage& m) noexcept {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (!alsa::EncodeShortMessage(m, ev)) return false;
  snd_seq_ev_set_source(&ev, static_cast<unsigned char>(out_port));
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  return snd_seq_event_output_direct(seq.get(), &ev) >= 0;
}

// --- the GUI thread's side ----------------------------------------------------------------

void AlsaSystem::State::Wake() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
}

// Events that waited in our input while it was closed belong to an earlier opening: the relay
// thread discards them before a new source is connected. Bounded wait.
RelayWait AlsaSystem::State::DropPendingInput() {
  const uint32_t request = drop.Make();
  Wake();
  return WaitForRelay([&] { return drop.Answered(request); }, [] { return true; });
}

}  // namespace varnok
