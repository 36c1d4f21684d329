#include "JackSystem.h"

#include <jack/midiport.h>

#include <chrono>
#include <thread>

#include "JackHandover.h"

namespace varnok {

std::unique_ptr<JackSystem> JackSystem::Open(std::string_view client_name) {
  std::unique_ptr<JackSystem> self(new JackSystem);
  jack_status_t status{};
  const std::string name(client_name);
  self->client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!self->client_) return nullptr;
  jack_set_process_callback(self->client_, &JackSystem::Process, self.get());
  jack_on_shutdown(self->client_, &JackSystem::Shutdown, self.get());
  self->in_ = jack_port_register(self->client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  self->out_ = jack_port_register(self->client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!self->in_ || !self->out_ || jack_activate(self->client_) != 0) return nullptr;
  return self;
}

JackSystem::~JackSystem() {
  if (!client_) return;
  if (!ServerGone()) jack_deactivate(client_);
  jack_client_close(client_);
}

int JackSystem::Process(jack_nframes_t frames, void* arg) noexcept {
  auto* self = static_cast<JackSystem*>(arg);
  void* in = jack_port_get_buffer(self->in_, frames);
  void* out = jack_port_get_buffer(self->out_, frames);
  jack_handover::Take(in);
  jack_handover::Take(out);
  jack_midi_clear_buffer(out);
  const uint32_t count = jack_midi_get_event_count(in);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, in, i) != 0) continue;
    self->relay_.IntakeBytes(ev.buffer, ev.size, [&](const ShortMessage& m) noexcept {
      const uint8_t bytes[3] = {m.status, m.data1, m.data2};
      return jack_midi_event_write(out, ev.time, bytes, m.Length()) == 0;
    });
  }
  // Releases go last in the cycle, so they stay in time order after anything written above.
  self->relay_.ServiceRelease([&](const ShortMessage& m) noexcept {
    const uint8_t bytes[3] = {m.status, m.data1, m.data2};
    return jack_midi_event_write(out, frames - 1, bytes, m.Length()) == 0;
  });
  jack_handover::Give(in);
  jack_handover::Give(out);
  self->cycles_.fetch_add(1, std::memory_order_release);
  return 0;
}

void JackSystem::Shutdown(void* arg) noexcept {
  // Async-signal context: only set the flag; the GUI thread acts on it.
  static_cast<JackSystem*>(arg)->server_gone_.store(true, std::memory_order_release);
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

std::string JackSystem::InputPortName() const { return jack_port_name(in_); }
std::string JackSystem::OutputPortName() const { return jack_port_name(out_); }
std::string JackSystem::OwnOutputName() const { return OutputPortName() + " (unconnected)"; }
jack_nframes_t JackSystem::BufferSize() const { return jack_get_buffer_size(client_); }

bool JackSystem::ConnectSource(const PortInfo& source) {
  if (ServerGone()) return false;
  const int rc = jack_connect(client_, source.key.c_str(), jack_port_name(in_));
  if (rc != 0 && rc != EEXIST) return false;
  source_ = source.key;
  return true;
}

bool JackSystem::ConnectDestination(const PortInfo* destination) {
  if (ServerGone()) return false;
  if (!destination) return true;
  const int rc = jack_connect(client_, jack_port_name(out_), destination->key.c_str());
  if (rc != 0 && rc != EEXIST) return false;
  destination_ = destination->key;
  return true;
}

void JackSystem::DisconnectSource() {
  if (!source_.empty() && !ServerGone()) jack_disconnect(client_, source_.c_str(), jack_port_name(in_));
  source_.clear();
}

void JackSystem::DisconnectDestination() {
  if (!destination_.empty() && !ServerGone())
    jack_disconnect(client_, jack_port_name(out_), destination_.c_str());
  destination_.clear();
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
