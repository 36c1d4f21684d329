#include "JackSystem.h"

#include <jack/midiport.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "Diagnostics.h"
#include "JackClose.h"
#include "JackBufferHandover.h"
#include "JackPortNames.h"
#include "PipeWireVersion.h"
#include "RelayHandshake.h"
#include "RelayMark.h"

namespace varnok {

namespace {
void Quiet(const char*) {}

// How long after a port change it is told again, where libjack tells too early (PipeWire's).
constexpr long kSettleNs = 150'000'000;

// The metadata key of a port's pretty name (JACK_METADATA_PRETTY_NAME).
constexpr const char* kPrettyName = "http://jackaudio.org/metadata/pretty-name";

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
  jack_set_process_callback(self->client_, &JackSystem::Process, self.get());
  jack_on_shutdown(self->client_, &JackSystem::Shutdown, self.get());
  jack_set_port_registration_callback(self->client_, &JackSystem::PortRegistered, self.get());
  jack_set_port_rename_callback(self->client_, &JackSystem::PortRenamed, self.get());
  jack_set_property_change_callback(self->client_, &JackSystem::PropertyChanged, self.get());
  jack_set_thread_init_callback(self->client_, &JackSystem::ThreadStarted, self.get());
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
// the client is activated again, which stores the flag once more.
bool JackSystem::AttachRelay(Relay& relay) {
  relay_ = &relay;
  if (const int rc = jack_activate(client_); rc != 0) {
    NoteFailure("JACK: the client could not be activated (error " + std::to_string(rc) + ")");
    return false;
  }
  process_thread_ = jack_client_thread_id(client_);
  if (server_ != "PipeWire") return true;
  for (int again = 0; again < 3; ++again) {
    if (jack_set_process_callback(client_, &JackSystem::Process, this) != 0) return true;
    if (jack_activate(client_) != 0) return false;
  }
  return jack_set_process_callback(client_, &JackSystem::Process, this) != 0;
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

void JackSystem::PortRegistered(jack_port_id_t, int, void* arg) {
  HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnPortsChanged();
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

void JackSystem::OnPortsChanged() noexcept {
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

namespace {

std::string PrettyName(const jack_port_t* port) {
  char* value = nullptr;
  char* type = nullptr;
  if (jack_get_property(jack_port_uuid(port), kPrettyName, &value, &type) != 0) return {};
  std::string pretty = value ? value : "";
  jack_free(value);
  jack_free(type);
  return pretty;
}

std::vector<std::string> Aliases(const jack_port_t* port) {
  const auto size = static_cast<std::size_t>(jack_port_name_size());
  std::string first(size, '\0'), second(size, '\0');
  char* const buffers[2] = {first.data(), second.data()};
  if (jack_port_get_aliases(port, buffers) <= 0) return {};
  std::vector<std::string> aliases;
  for (const char* alias : buffers)
    if (*alias) aliases.emplace_back(alias);
  return aliases;
}

}  // namespace

// Sources are the ports that give out MIDI (JACK's output ports), destinations those that take it.
std::vector<PortInfo> JackSystem::ListPorts(Direction direction) {
  std::vector<PortInfo> result;
  if (Lost()) return result;
  const bool sources = direction == Direction::kIn;
  const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      sources ? JackPortIsOutput : JackPortIsInput);
  if (!names) return result;
  for (const char** n = names; *n; ++n) {
    jack_port_t* port = jack_port_by_name(client_, *n);
    if (!port) continue;  // gone since the listing
    if (jack_port_is_mine(client_, port)) continue;
    const auto aliases = Aliases(port);
    result.push_back({.name = jack_names::Shown(*n, PrettyName(port), aliases),
                      .key = *n,
                      .lasting = *n,
                      .bridged_from = jack_names::BridgedFrom(*n, aliases, sources)});
  }
  jack_free(names);
  KeepApart(result);
  return result;
}

std::string JackSystem::OwnOutputName() const { return out_name_ + " (unconnected)"; }

JackSystem::Ends JackSystem::Endpoints(Direction direction, const std::string& other) const {
  if (direction == Direction::kIn) return {other.c_str(), in_name_.c_str()};
  return {out_name_.c_str(), other.c_str()};
}

bool JackSystem::Connect(Direction direction, const PortInfo& port) {
  if (Lost()) {
    NoteFailure("JACK: the server has gone");
    return false;
  }
  const Ends ends = Endpoints(direction, port.key);
  const int rc = jack_connect(client_, ends.from, ends.to);
  if (rc != 0 && rc != EEXIST) {
    NoteFailure(std::string("JACK: cannot connect ") + ends.from + " to " + ends.to +
                (jack_port_by_name(client_, port.key.c_str()) ? "" : ": the port has gone") +
                " (error " + std::to_string(rc) + ")");
    return false;
  }
  Connected(direction) = port.key;
  return true;
}

// A port that vanished took its connections with it; only one that is there is disconnected.
void JackSystem::Disconnect(Direction direction) {
  std::string& other = Connected(direction);
  if (!other.empty() && !Lost() && jack_port_by_name(client_, other.c_str())) {
    const Ends ends = Endpoints(direction, other);
    jack_disconnect(client_, ends.from, ends.to);
  }
  other.clear();
}

// The graph a client reads can be a cycle behind the server's: a connection just made may not
// show yet, and jack_connect then answers EEXIST, which counts as nothing to do.
// Asked of a port that has gone again, jack_port_connected_to complains on stderr: look first.
bool JackSystem::Reconnect(Direction direction, const PortInfo& port) {
  if (Lost() || !jack_port_by_name(client_, port.key.c_str()) ||
      jack_port_connected_to(Own(direction), port.key.c_str()))
    return false;
  const Ends ends = Endpoints(direction, port.key);
  if (jack_connect(client_, ends.from, ends.to) != 0) return false;
  Connected(direction) = port.key;
  return true;
}

RelayWait JackSystem::SyncRelay() {
  // Two completed cycles after the call means one whole cycle started after it.
  const uint64_t start = cycles_.load(std::memory_order_acquire);
  return WaitForRelay([&] { return cycles_.load(std::memory_order_acquire) >= start + 2; },
                      [&] { return !Lost(); }, [&] { return RelayRuns(); });
}

}  // namespace varnok
