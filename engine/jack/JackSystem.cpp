// JackSystem, the client's life: opening the client and setting its callbacks, attaching the
// relay (activation), the changes the callbacks tell of, and the close. What libjack calls is in
// JackCallbacks.cpp, the ports in JackPorts.cpp.
#include "JackSystem.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "Diagnostics.h"
#include "JackClose.h"
#include "PipeWireVersion.h"
#include "RelayHandshake.h"

namespace varnok {

namespace {
void Quiet(const char*) {}

// PipeWire's libjack hands a cycle's MIDI output on as one sequence, built in a thread-local
// scratch area of 8,192 floats and then copied into the port's buffer, whose size is at least
// the MIDI buffer size that jack_port_type_get_buffer_size reports. A short message takes 24
// bytes of it (a control header of 8, a header of 8 for its bytes, and the message as bytes or
// as one UMP word, padded to 8), the sequence's own headers 16: 1,364 messages at the usual size.
// Since PipeWire 1.0 a sequence that does not fit is copied at the length it would have had,
// past the end of the scratch area and of the buffer, so the client that wrote the messages
// overwrites memory and, a few hundred messages further, dies of it; 0.3 dropped the cycle
// whole. So on PipeWire our output takes no more in a cycle than fits.
constexpr std::size_t kPipeWireScratchBytes = 8192 * sizeof(float);
constexpr std::size_t kSequenceHeaderBytes = 16;
constexpr std::size_t kShortMessageBytes = 24;

// What jack_client_open's status says, as jack/types.h describes its bits.
std::string StatusText(jack_status_t status) {
  static constexpr struct {
    jack_status_t bit;
    const char* text;
  } kBits[] = {
      {JackServerFailed, "no server to connect to"},
      {JackServerError, "the server did not answer as it should"},
      {JackInvalidOption, "an option the server does not know"},
      {JackNameNotUnique, "the client name is taken"},
      {JackNoSuchClient, "no such client"},
      {JackLoadFailure, "an internal client did not load"},
      {JackInitFailure, "an internal client did not start"},
      {JackShmFailure, "no access to the server's shared memory"},
      {JackVersionError, "the server speaks another protocol version"},
      {JackBackendError, "the server's back end failed"},
      {JackClientZombie, "the client was dropped by the server"},
  };
  std::string text;
  for (const auto& [bit, what] : kBits)
    if ((status & bit) != 0) text += (text.empty() ? "" : ", ") + std::string(what);
  if (text.empty()) text = "it failed";
  char code[16];
  std::snprintf(code, sizeof code, " (0x%x)", static_cast<unsigned>(status));
  return text + code;
}

std::string ErrorText(int error) {
  return std::string(std::strerror(error)) + " (" + std::to_string(error) + ")";
}

}  // namespace

uint32_t JackSystem::ShortMessagesPerCycle(jack_client_t* client) {
  if (!pipewire::LibjackIsPipeWire()) return UINT32_MAX;
  const std::size_t room = std::min(kPipeWireScratchBytes,
                                    jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE));
  return room > kSequenceHeaderBytes
             ? static_cast<uint32_t>((room - kSequenceHeaderBytes) / kShortMessageBytes)
             : 0;
}

std::unique_ptr<JackSystem> JackSystem::Open(std::string_view client_name) {
  std::unique_ptr<JackSystem> self(new JackSystem);
  jack_status_t status{};
  self->client_name_ = std::string(client_name);
  if (!self->MakeNotifyFd()) {
    NoteFailure("JACK: no descriptors to watch the client with: " + ErrorText(errno));
    return nullptr;
  }
  if (pipewire::LibjackIsPipeWire()) {
    self->server_ = "PipeWire";
    self->settle_ = true;
  }
  self->client_ = jack_client_open(self->client_name_.c_str(), JackNoStartServer, &status);
  if (!self->client_) {
    NoteFailure("JACK: no client opened: " + StatusText(status));
    return nullptr;
  }
  self->cycle_room_ = ShortMessagesPerCycle(self->client_);
  if (!self->SetCallbacks()) return nullptr;
  self->in_ = jack_port_register(self->client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  self->out_ =
      jack_port_register(self->client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!self->in_ || !self->out_) {
    NoteFailure("JACK: the server refused our MIDI ports \"in\" and \"out\"");
    return nullptr;
  }
  self->in_name_ = jack_port_name(self->in_);
  self->out_name_ = jack_port_name(self->out_);
  return self;
}

// Each refusal is said with what it costs. Without its process callback the client relays
// nothing, without its shutdown callback it never sees its server go: of no use either way, so
// those two fail the open.
//
// jack_on_shutdown answers nothing. Both libjacks refuse it exactly where they refuse the process
// callback, on a client already active, so the process callback set just before it on this
// thread answers for both.
bool JackSystem::SetCallbacks() {
  const int process = jack_set_process_callback(client_, &JackSystem::Process, this);
  jack_on_shutdown(client_, &JackSystem::Shutdown, this);
  const struct {
    const char* callback;
    int rc;
    bool needed;
    const char* cost;
  } kSet[] = {
      {"process", process, true, "it would relay nothing"},
      {"shutdown", process, true, "it would not see its server go"},
      {"port registration",
       jack_set_port_registration_callback(client_, &JackSystem::PortRegistered, this), false,
       "the lists will miss ports that come and go"},
      {"port rename", jack_set_port_rename_callback(client_, &JackSystem::PortRenamed, this), false,
       "the lists will miss renamed ports"},
      {"property change",
       jack_set_property_change_callback(client_, &JackSystem::PropertyChanged, this), false,
       "the lists will miss changed pretty names"},
      {"thread start", jack_set_thread_init_callback(client_, &JackSystem::ThreadStarted, this),
       false, "closing it after jackd's loss may hang"},
  };
  bool usable = true;
  for (const auto& [callback, rc, needed, cost] : kSet) {
    if (rc == 0) continue;
    NoteFailure(std::string("JACK: the client refused our ") + callback + " callback (error " +
                std::to_string(rc) + "): " + cost);
    usable = usable && !needed;
  }
  return usable;
}

bool JackSystem::SysExComesInPieces() {
  return pipewire::VersionOf(pipewire::LibjackVersion()) >= pipewire::kMidiAsUmpSince;
}

// The process callback runs from here on, on the relay now attached.
//
// PipeWire's libjack keeps a client's "active" flag in a bit field beside flags that its process
// thread sets and clears around every cycle, without a lock: the store jack_activate makes can be
// undone by a cycle running at that moment on another core. A client that so believes itself
// inactive skips every callback, the shutdown one among them: a server loss would never be
// reported. libjack refuses to set a callback on an active client, which tells whether the flag
// held (setting the process callback again changes nothing where it is taken); where it did not,
// the client is activated again, which stores the flag once more. A client whose flag never
// holds would not see its server go, and is of no use.
bool JackSystem::AttachRelay(Relay& relay) {
  relay_ = &relay;
  if (const int rc = jack_activate(client_); rc != 0) {
    NoteFailure("JACK: the client could not be activated (error " + std::to_string(rc) + ")");
    return false;
  }
  process_thread_ = jack_client_thread_id(client_);
  if (server_ != "PipeWire") return true;
  constexpr int kActivations = 4;
  for (int activations = 1;; ++activations) {
    if (jack_set_process_callback(client_, &JackSystem::Process, this) != 0) return true;
    if (activations == kActivations) break;
    if (const int rc = jack_activate(client_); rc != 0) {
      NoteFailure("JACK: the client, taken for inactive, could not be activated again (error " +
                  std::to_string(rc) + ")");
      return false;
    }
  }
  NoteFailure("JACK: the client was still taken for inactive after " +
              std::to_string(kActivations) + " activations: it would not see its server go");
  return false;
}

JackSystem::~JackSystem() { ReleaseClient(); }

// The GUI thread watches one descriptor: an epoll set over the eventfd that the callbacks poke
// and the timer that reports port changes again once they have settled.
bool JackSystem::MakeNotifyFd() {
  notify_fd_.reset(::epoll_create1(EPOLL_CLOEXEC));
  event_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  settle_fd_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!notify_fd_ || !event_fd_ || !settle_fd_) return false;
  for (int fd : {event_fd_.get(), settle_fd_.get()}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(notify_fd_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  }
  return true;
}

// jackd's libjack keeps one set of process-wide state per server: a client of a dead server
// that is closed after a client of a new one has opened tears that state down under the new
// client. So a dead client is closed as soon as the loss is seen (on the GUI thread, never in
// the callback), before anything is opened again. PipeWire's libjack frees a dead client's
// connected ports twice unless they are unregistered first (JackClose.h).
void JackSystem::ReleaseClient() {
  if (!client_) return;
  if (Lost()) AwaitNotificationThreadEnd();
  CloseJackClient(client_, {in_, out_}, !Lost());
  client_ = nullptr;
  in_ = out_ = nullptr;
}

std::unique_ptr<JackSystem> JackSystem::OpenQuietly(std::string_view client_name) {
  // Tried again and again while no server runs: libjack's complaints about the missing server
  // would fill the terminal. Its other messages are left as they are.
  auto* const previous = jack_error_callback;
  jack_set_error_function(Quiet);
  auto fresh = Open(client_name);
  jack_set_error_function(previous);
  return fresh;
}

std::unique_ptr<MidiSystem> JackSystem::Reopen() {
  ReleaseClient();
  return OpenQuietly(client_name_);
}

// jackd's libjack closes a client by cancelling its notification thread, asynchronously, and
// that thread holds a lock of the whole process (the one over every client's semaphores) while
// it handles a client's coming or going. A jackd that is shutting down tells its clients that
// its own "system" client has gone, and the lost client is closed at about that time: a
// cancellation that lands there leaves the lock held by a thread that no longer exists, and
// jack_client_close, and every libjack call after it that needs the lock, waits for ever.
// After a loss the notification thread ends by itself once the server's socket closes, so the
// close waits for that first (bounded: a server that has only thrown us out keeps its socket).
void JackSystem::AwaitNotificationThreadEnd() const {
  if (pipewire::LibjackIsPipeWire()) return;  // closes its threads another way (JackClose.h)
  const int started = std::min(threads_started_.load(std::memory_order_acquire), kThreadSlots);
  pid_t notification = 0;
  for (int i = 0; i < started; ++i)
    if (!::pthread_equal(started_threads_[i].load(std::memory_order_relaxed), process_thread_))
      notification = started_tids_[i].load(std::memory_order_acquire);
  if (notification <= 0) return;
  const std::string task = "/proc/self/task/" + std::to_string(notification);
  const auto deadline = std::chrono::steady_clock::now() + kRelayWaitLimit;
  while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

SystemChanges JackSystem::TakeChanges() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(event_fd_.get(), &count, sizeof count);
  const bool settled = ::read(settle_fd_.get(), &count, sizeof count) == sizeof count;
  SystemChanges changes;
  changes.ports = ports_changed_.exchange(false, std::memory_order_acq_rel) || settled;
  changes.lost = Lost();
  if (changes.lost) ReleaseClient();
  return changes;
}

RelayWait JackSystem::SyncRelay() {
  // Two completed cycles after the call means one whole cycle started after it.
  const uint64_t start = cycles_.load(std::memory_order_acquire);
  return WaitForRelay([&] { return cycles_.load(std::memory_order_acquire) >= start + 2; },
                      [&] { return !Lost(); }, [&] { return RelayRuns(); });
}

}  // namespace varnok
