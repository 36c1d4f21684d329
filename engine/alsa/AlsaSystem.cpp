// AlsaSystem's glue: opens the relay client and the control client, starts the relay thread,
// and closes them again. The parts are in AlsaRelayThread.cpp and AlsaControl.cpp.

#include "AlsaSystem.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "AlsaState.h"
#include "Diagnostics.h"

namespace varnok {
namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";

// Notes why the sequencer could not be opened.
std::nullptr_t Failed(const char* what, int rc = 0) {
  NoteAlsaFailure(what, rc);
  return nullptr;
}

SeqHandle OpenSequencer(const std::string& name) {
  snd_seq_t* seq = nullptr;
  if (const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); rc < 0)
    return Failed("the sequencer did not open", rc);
  SeqHandle handle(seq);
  if (const int rc = snd_seq_set_client_name(seq, name.c_str()); rc < 0)
    return Failed("our client could not be named", rc);
  return handle;
}

}  // namespace

void NoteAlsaFailure(const std::string& what, int rc) {
  NoteFailure("ALSA: " + what + (rc < 0 ? std::string(": ") + snd_strerror(rc) : ""));
}

AlsaSystem::AlsaSystem() : state_(std::make_unique<State>()) {}

std::unique_ptr<AlsaSystem> AlsaSystem::Open(std::string_view client_name, int input_pool) {
  // libasound reports a missing device on stderr; without a sequencer we stay silent.
  if (::access(kSequencerDevice, R_OK | W_OK) != 0) return Failed(kSequencerDevice, -errno);

  std::unique_ptr<AlsaSystem> self(new AlsaSystem);
  State& s = *self->state_;
  AlsaRelayThread& relay = s.relay;
  AlsaControl& control = s.control;
  s.client_name = std::string(client_name);
  s.input_pool = input_pool;
  relay.seq = OpenSequencer(s.client_name);
  control.control = OpenSequencer(s.client_name + " (control)");
  if (!relay.seq || !control.control) return nullptr;
  snd_seq_t* seq = relay.seq.get();
  s.ours.client = snd_seq_client_id(seq);
  control.control_client = snd_seq_client_id(control.control.get());
  const unsigned int type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
  s.ours.in_port = snd_seq_create_simple_port(
      seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
  s.ours.out_port = snd_seq_create_simple_port(
      seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
  if (s.ours.client < 0) return Failed("our client has no id", s.ours.client);
  if (control.control_client < 0)
    return Failed("our control client has no id", control.control_client);
  if (s.ours.in_port < 0) return Failed("our input port was refused", s.ours.in_port);
  if (s.ours.out_port < 0) return Failed("our output port was refused", s.ours.out_port);
  // A larger kernel FIFO absorbs bursts; a refusal only leaves the default.
  if (input_pool > 0) {
    if (const int rc = snd_seq_set_client_pool_input(seq, static_cast<size_t>(input_pool)); rc < 0)
      NoteAlsaFailure(
          "our input keeps the kernel's default room for events; a larger one was refused", rc);
  }
  if (!relay.decoder.ok()) return Failed("no event decoder");

  relay.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  relay.gone.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!relay.wake || !relay.gone) return Failed("no wake-up descriptors", -errno);
  if (!control.WatchAnnouncements(relay.gone.get())) return nullptr;  // says why
  relay.waker = control.control.get();
  relay.waker_port = control.announce_port;
  relay.fds[0] = {relay.wake.get(), POLLIN, 0};
  const int n =
      snd_seq_poll_descriptors(seq, relay.fds + 1, AlsaRelayThread::kMaxPollFds - 1, POLLIN);
  if (n <= 0) return Failed("no descriptors to poll");
  relay.nfds = 1 + n;
  return self;
}

bool AlsaSystem::AttachRelay(Relay& relay) {
  state_->relay.relay = &relay;
  return state_->relay.StartThread();
}

// The relay thread reads blocking; the handle was opened non-blocking, as the control one.
bool AlsaRelayThread::StartThread() {
  if (const int rc = snd_seq_nonblock(seq.get(), 0); rc < 0) {
    NoteAlsaFailure("our input cannot be read blocking", rc);
    return false;
  }
  try {
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    NoteFailure(std::string("ALSA: the relay thread did not start: ") + e.what());
    return false;
  }
  // Real-time priority where the system grants it; ordinary scheduling otherwise, on which the
  // thru works all the same. That is said once: every system opened after would meet it again.
  sched_param param{};
  param.sched_priority = 10;
  if (const int rc = pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param); rc != 0) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      NoteAlsaFailure("the relay thread runs at ordinary priority; real-time priority was refused",
                      -rc);
  }
  return true;
}

void AlsaRelayThread::StopThread() {
  if (!thread.joinable()) return;
  stop.store(true, std::memory_order_release);
  Wake();
  thread.join();
  NoteWhyItStopped();
}

// Closing our client drops its ports and every subscription to them.
AlsaSystem::~AlsaSystem() { state_->relay.StopThread(); }

std::unique_ptr<MidiSystem> AlsaSystem::Reopen() {
  state_->relay.StopThread();  // a lost system's relay thread ends before a fresh one can start
  return Open(state_->client_name, state_->input_pool);
}

void AlsaSystem::WakeRelay() { state_->relay.Wake(); }
RelayWait AlsaSystem::SyncRelay() {
  return state_->relay.fence.Sync([this] { return !Lost(); });
}

}  // namespace varnok
