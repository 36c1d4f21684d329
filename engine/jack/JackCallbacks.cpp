// JackSystem, what libjack calls on its threads: the process callback (the relay path) and the
// notifications, each behind an entry that holds cancellation off (JackSystem.h).
#include <jack/midiport.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "JackBufferHandover.h"
#include "JackSystem.h"
#include "RelayMark.h"

namespace varnok {

namespace {

// How long after a port change it is told again, where libjack tells too early (PipeWire's).
constexpr long kSettleNs = 150'000'000;

// One message into the output buffer at a frame of this cycle; false if the buffer is full.
bool Write(void* out, jack_nframes_t time, const ShortMessage& m) noexcept {
  const uint8_t bytes[3] = {m.status, m.data1, m.data2};
  return jack_midi_event_write(out, time, bytes, m.Length()) == 0;
}

// The two halves of every entry that libjack calls. In between, a cancellation waits: the
// thread's cancellation is disabled and also deferred, since glibc acts on a cancellation
// signal already on its way to an asynchronous thread even after the thread has disabled
// cancellation. When the second half restores both, a waiting cancellation acts there and
// unwinds through the entry, which has nothing to unwind: it is not noexcept and holds no
// object with a destructor.
//
// In between, nothing may call one of libc's cancellation points (write, read, poll, ...). Up
// to glibc 2.40 each of them makes the thread's cancellation asynchronous for the length of
// its system call, whatever the state, and the cancellation signal acts on that alone: a
// pthread_cancel that saw the thread asynchronous just before the entry sends its signal,
// which can land as such a call returns and unwind into the noexcept handler. The handlers
// make their system calls with syscall(), which is no cancellation point.
struct CancellationState {
  int state;
  int type;
};
// The state held off is kept in thread-local storage, not on the stack: the frames that a
// cancellation unwinds hold no object at all. A stack object whose address is taken (an
// unoptimised build spills a by-value parameter that way too) carries AddressSanitizer's
// redzones, and an unwinding by cancellation leaves them poisoned on the thread's stack, where
// the sanitizer then trips over them in its own thread teardown. The entries do not nest on a
// thread, so one slot per thread is enough.
thread_local CancellationState held_off{PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DEFERRED};

void HoldOffCancellation() {
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &held_off.state);
  ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &held_off.type);
}
void LetCancellationIn() {
  ::pthread_setcanceltype(held_off.type, nullptr);
  ::pthread_setcancelstate(held_off.state, nullptr);
}

}  // namespace

int JackSystem::Process(jack_nframes_t frames, void* arg) {
  HoldOffCancellation();
  static_cast<JackSystem*>(arg)->RunCycle(frames);
  LetCancellationIn();
  return 0;
}

void JackSystem::Shutdown(void* arg) {
  HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnServerGone();
  LetCancellationIn();
}

void JackSystem::ThreadStarted(void* arg) {
  HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnThreadStarted();
  LetCancellationIn();
}

void JackSystem::PortRegistered(jack_port_id_t, int registered, void* arg) {
  HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnPortsChanged(/*port_gone=*/registered == 0);
  LetCancellationIn();
}

void JackSystem::PortRenamed(jack_port_id_t, const char*, const char*, void* arg) {
  HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnPortsChanged();
  LetCancellationIn();
}

// A pretty name set or changed changes what the lists show.
void JackSystem::PropertyChanged(jack_uuid_t, const char*, jack_property_change_t, void* arg) {
  HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnPortsChanged();
  LetCancellationIn();
}

void JackSystem::RunCycle(jack_nframes_t frames) noexcept {
  VARNOK_RELAY_ENTRY();
  Relay& relay = *relay_;
  void* in = jack_port_get_buffer(in_, frames);
  void* out = jack_port_get_buffer(out_, frames);
  jack_buffers::Take(in);
  jack_buffers::Take(out);
  jack_midi_clear_buffer(out);
  // Past what the output carries in a cycle, a message is refused as by a full buffer: several
  // sources together, or a release of many held notes (which goes on in the next cycle).
  uint32_t room = cycle_room_;
  const auto send = [&](jack_nframes_t time, const ShortMessage& m) noexcept {
    if (room == 0 || !Write(out, time, m)) return false;
    --room;
    return true;
  };
  const uint32_t count = jack_midi_get_event_count(in);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, in, i) != 0) continue;
    const auto send_at_event = [&](const ShortMessage& m) noexcept { return send(ev.time, m); };
    // Bare data from such a libjack is the rest of a SysEx (its start maybe lost, or an F7 that
    // opened it dropped): read on under the running status before it, it would make notes.
    if (sysex_in_pieces_ && ev.size > 0 && ev.buffer[0] < 0x80)
      relay.IntakeSysExPiece(ev.buffer, ev.size, send_at_event);
    else
      relay.IntakeBytes(ev.buffer, ev.size, send_at_event);
  }
  // Releases go last in the cycle, so they stay in time order after anything written above.
  relay.ServiceRelease([&](const ShortMessage& m) noexcept { return send(frames - 1, m); });
  jack_buffers::Give(in);
  jack_buffers::Give(out);
  cycles_.fetch_add(1, std::memory_order_release);
}

// May run on libjack's notification thread or its process thread, even both at once: only set
// the flag and poke the eventfd; the GUI thread acts on it.
void JackSystem::OnServerGone() noexcept {
  server_gone_.store(true, std::memory_order_release);
  Poke();
}

void JackSystem::OnThreadStarted() noexcept {
  const int slot = threads_started_.fetch_add(1, std::memory_order_acq_rel);
  if (slot >= kThreadSlots) return;
  started_threads_[slot].store(::pthread_self(), std::memory_order_relaxed);
  started_tids_[slot].store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_release);
}

void JackSystem::OnPortsChanged(bool port_gone) noexcept {
  // Counted before the change is told, so that whoever takes the change sees the count too.
  if (port_gone) ports_gone_.fetch_add(1, std::memory_order_relaxed);
  ports_changed_.store(true, std::memory_order_release);
  Poke();
  // PipeWire's libjack tells of a port that goes before the port has left its listing: a list
  // made at once can still show it. The change is told again when things have settled.
  if (settle_) {
    itimerspec again{};
    again.it_value.tv_nsec = kSettleNs;
    ::timerfd_settime(settle_fd_.get(), 0, &again, nullptr);
  }
}

// Not write(): runs with cancellation held off (see HoldOffCancellation).
void JackSystem::Poke() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] const long written = ::syscall(SYS_write, event_fd_.get(), &one, sizeof one);
}

}  // namespace varnok
