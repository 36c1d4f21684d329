#include "JackSystem.h"

#include <jack/midiport.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "JackHandover.h"

namespace varnok {

namespace {
void Quiet(const char*) {}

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
struct CancellationState {
  int state;
  int type;
};
CancellationState HoldOffCancellation() {
  CancellationState previous{PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DEFERRED};
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous.state);
  ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previous.type);
  return previous;
}
void LetCancellationIn(CancellationState previous) {
  ::pthread_setcanceltype(previous.type, nullptr);
  ::pthread_setcancelstate(previous.state, nullptr);
}

}  // namespace

std::unique_ptr<JackSystem> JackSystem::Open(std::string_view client_name) {
  std::unique_ptr<JackSystem> self(new JackSystem);
  jack_status_t status{};
  self->client_name_ = std::string(client_name);
  self->notify_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (self->notify_fd_ < 0) return nullptr;
  self->client_ = jack_client_open(self->client_name_.c_str(), JackNoStartServer, &status);
  if (!self->client_) return nullptr;
  jack_set_process_callback(self->client_, &JackSystem::Process, self.get());
  jack_on_shutdown(self->client_, &JackSystem::Shutdown, self.get());
  jack_set_port_registration_callback(self->client_, &JackSystem::PortRegistered, self.get());
  jack_set_port_rename_callback(self->client_, &JackSystem::PortRenamed, self.get());
  self->in_ = jack_port_register(self->client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  self->out_ =
      jack_port_register(self->client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!self->in_ || !self->out_) return nullptr;
  self->in_name_ = jack_port_name(self->in_);
  self->out_name_ = jack_port_name(self->out_);
  if (jack_activate(self->client_) != 0) return nullptr;
  return self;
}

JackSystem::~JackSystem() {
  ReleaseClient();
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

// libjack keeps one set of process-wide state per server: a client of a dead server that is
// closed after a client of a new one has opened tears that state down under the new client.
// So a dead client is closed as soon as the loss is seen (on the GUI thread, never in the
// callback), before anything is opened again.
void JackSystem::ReleaseClient() {
  if (!client_) return;
  if (!ServerGone()) jack_deactivate(client_);
  jack_client_close(client_);
  client_ = nullptr;
  in_ = out_ = nullptr;
}

std::unique_ptr<MidiSystem> JackSystem::Reopen() {
  ReleaseClient();
  // Tried again and again while no server runs: libjack's complaints about the missing server
  // would fill the terminal. Its other messages are left as they are.
  auto* const previous = jack_error_callback;
  jack_set_error_function(Quiet);
  auto fresh = Open(client_name_);
  jack_set_error_function(previous);
  return fresh;
}

int JackSystem::Process(jack_nframes_t frames, void* arg) {
  const CancellationState cancel = HoldOffCancellation();
  static_cast<JackSystem*>(arg)->RunCycle(frames);
  LetCancellationIn(cancel);
  return 0;
}

void JackSystem::Shutdown(void* arg) {
  const CancellationState cancel = HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnServerGone();
  LetCancellationIn(cancel);
}

void JackSystem::PortRegistered(jack_port_id_t, int, void* arg) {
  const CancellationState cancel = HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnPortsChanged();
  LetCancellationIn(cancel);
}

void JackSystem::PortRenamed(jack_port_id_t, const char*, const char*, void* arg) {
  const CancellationState cancel = HoldOffCancellation();
  static_cast<JackSystem*>(arg)->OnPortsChanged();
  LetCancellationIn(cancel);
}

void JackSystem::RunCycle(jack_nframes_t frames) noexcept {
  void* in = jack_port_get_buffer(in_, frames);
  void* out = jack_port_get_buffer(out_, frames);
  jack_handover::Take(in);
  jack_handover::Take(out);
  jack_midi_clear_buffer(out);
  const uint32_t count = jack_midi_get_event_count(in);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, in, i) != 0) continue;
    relay_.IntakeBytes(ev.buffer, ev.size,
                       [&](const ShortMessage& m) noexcept { return Write(out, ev.time, m); });
  }
  // Releases go last in the cycle, so they stay in time order after anything written above.
  relay_.ServiceRelease([&](const ShortMessage& m) noexcept { return Write(out, frames - 1, m); });
  jack_handover::Give(in);
  jack_handover::Give(out);
  cycles_.fetch_add(1, std::memory_order_release);
}

// May run on libjack's notification thread or its process thread, even both at once: only set
// the flag and poke the eventfd; the GUI thread acts on it.
void JackSystem::OnServerGone() noexcept {
  server_gone_.store(true, std::memory_order_release);
  Poke();
}

void JackSystem::OnPortsChanged() noexcept {
  ports_changed_.store(true, std::memory_order_release);
  Poke();
}

void JackSystem::Poke() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(notify_fd_, &one, sizeof one);
}

SystemChanges JackSystem::TakeChanges() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(notify_fd_, &count, sizeof count);
  SystemChanges changes;
  changes.ports = ports_changed_.exchange(false, std::memory_order_acq_rel);
  changes.lost = ServerGone();
  if (changes.lost) ReleaseClient();
  return changes;
}

std::vector<PortInfo> JackSystem::List(unsigned long flags) {
  std::vector<PortInfo> result;
  if (ServerGone()) return result;
  const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
  if (!names) return result;
  for (const char** n = names; *n; ++n) {
    jack_port_t* port = jack_port_by_name(client_, *n);
    if (port && jack_port_is_mine(client_, port)) continue;
    result.push_back({*n, *n});
  }
  jack_free(names);
  return result;
}

std::vector<PortInfo> JackSystem::ListSources() { return List(JackPortIsOutput); }
std::vector<PortInfo> JackSystem::ListDestinations() { return List(JackPortIsInput); }

std::string JackSystem::InputPortName() const { return in_name_; }
std::string JackSystem::OutputPortName() const { return out_name_; }
std::string JackSystem::OwnOutputName() const { return OutputPortName() + " (unconnected)"; }
jack_nframes_t JackSystem::BufferSize() const {
  return client_ && !ServerGone() ? jack_get_buffer_size(client_) : 0;
}

bool JackSystem::ConnectSource(const PortInfo& source) {
  if (ServerGone()) return false;
  const int rc = jack_connect(client_, source.key.c_str(), in_name_.c_str());
  if (rc != 0 && rc != EEXIST) return false;
  source_ = source.key;
  return true;
}

bool JackSystem::ConnectDestination(const PortInfo* destination) {
  if (ServerGone()) return false;
  if (!destination) return true;
  const int rc = jack_connect(client_, out_name_.c_str(), destination->key.c_str());
  if (rc != 0 && rc != EEXIST) return false;
  destination_ = destination->key;
  return true;
}

// A port that vanished took its connections with it; only one that is there is disconnected.
void JackSystem::DisconnectSource() {
  if (!source_.empty() && !ServerGone() && jack_port_by_name(client_, source_.c_str()))
    jack_disconnect(client_, source_.c_str(), in_name_.c_str());
  source_.clear();
}

void JackSystem::DisconnectDestination() {
  if (!destination_.empty() && !ServerGone() && jack_port_by_name(client_, destination_.c_str()))
    jack_disconnect(client_, out_name_.c_str(), destination_.c_str());
  destination_.clear();
}

// The graph a client reads can be a cycle behind the server's: a connection just made may not
// show yet, and jack_connect then answers EEXIST, which counts as nothing to do.
bool JackSystem::ReconnectSource(const PortInfo& port) {
  if (ServerGone() || jack_port_connected_to(in_, port.key.c_str())) return false;
  if (jack_connect(client_, port.key.c_str(), in_name_.c_str()) != 0) return false;
  source_ = port.key;
  return true;
}

bool JackSystem::ReconnectDestination(const PortInfo& port) {
  if (ServerGone() || jack_port_connected_to(out_, port.key.c_str())) return false;
  if (jack_connect(client_, out_name_.c_str(), port.key.c_str()) != 0) return false;
  destination_ = port.key;
  return true;
}

void JackSystem::SyncRelay() {
  // Two completed cycles after the call means one whole cycle started after it.
  const uint64_t start = cycles_.load(std::memory_order_acquire);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (!ServerGone() && cycles_.load(std::memory_order_acquire) < start + 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

}  // namespace varnok
