#include "JackPeer.h"

#include <jack/midiport.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "JackClose.h"
#include "JackBufferHandover.h"

namespace varnok::test {

PiMutex::PiMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

PiMutex::~PiMutex() { pthread_mutex_destroy(&mutex_); }

JackPeer::JackPeer(const std::string& client_name) {
  // A server that has just come up can refuse the first clients on a loaded machine; retry a
  // little before giving up, and say why if it stays refused.
  jack_status_t st{};
  for (int attempt = 0; attempt < 40 && !client_; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client_ = jack_client_open(client_name.c_str(), JackNoStartServer, &st);
  }
  if (!client_) {
    std::fprintf(stderr, "test peer: jack_client_open failed, status 0x%x\n",
                 static_cast<unsigned>(st));
    return;
  }
  jack_set_process_callback(client_, &JackPeer::Process, this);
  RegisterSource();
  RegisterSink();
  if (jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

// Its server may have died under it: closed as the thru's own client is (JackClose.h).
JackPeer::~JackPeer() { CloseJackClient(client_, {source_.load(), sink_.load()}, false); }

void JackPeer::RegisterSource() {
  source_ = jack_port_register(client_, "source", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
}
void JackPeer::RegisterSink() {
  sink_ = jack_port_register(client_, "sink", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
}
// An output port's buffer is read as it was last left until the port is gone: it goes quiet for
// a whole cycle first, or the thru would read the last cycle's events twice.
void JackPeer::UnregisterSource() {
  source_quiet_ = true;
  const uint64_t start = cycles_.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (cycles_.load() < start + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  jack_port_unregister(client_, source_.exchange(nullptr));
  source_quiet_ = false;
}
void JackPeer::UnregisterSink() { jack_port_unregister(client_, sink_.exchange(nullptr)); }

std::string JackPeer::SourceName() const {
  return std::string(jack_get_client_name(client_)) + ":source";
}
std::string JackPeer::SinkName() const {
  return std::string(jack_get_client_name(client_)) + ":sink";
}

int JackPeer::Process(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<JackPeer*>(arg);
  // A test client: a short lock here is fine (the server runs without real-time scheduling).
  std::lock_guard lock(self->mu_);
  if (jack_port_t* source = self->source_.load()) {
    void* out = jack_port_get_buffer(source, frames);
    jack_buffers::Take(out);
    jack_midi_clear_buffer(out);
    if (!self->source_quiet_.load())
      for (const auto& [frame, bytes] : self->pending_)
        if (jack_midi_event_write(out, frame < frames ? frame : frames - 1, bytes.data(),
                                  bytes.size()) != 0)
          self->write_failures_.fetch_add(1);
    jack_buffers::Give(out);
  }
  if (!self->source_.load() || self->source_quiet_.load())
    self->unsent_.fetch_add(self->pending_.size());
  self->pending_.clear();  // with the source away, as from a pulled cable: gone
  if (jack_port_t* sink = self->sink_.load()) {
    void* in = jack_port_get_buffer(sink, frames);
    jack_buffers::Take(in);
    const uint32_t n = jack_midi_get_event_count(in);
    for (uint32_t i = 0; i < n; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, in, i) != 0) continue;
      Bytes bytes(ev.buffer, ev.buffer + ev.size);
      if (bytes == kProbe)
        self->probes_seen_.fetch_add(1);  // WaitConnected's, never recorded
      else
        self->received_.emplace_back(ev.time, std::move(bytes));
    }
    jack_buffers::Give(in);
  }
  self->cycles_.fetch_add(1);
  return 0;
}

JackPeer::ServerDeadline::ServerDeadline(const JackPeer& peer, std::chrono::milliseconds timeout)
    : peer_(peer), deadline_(std::chrono::steady_clock::now() + timeout),
      last_(deadline_ + std::chrono::seconds(timeout.count() > 0 ? 20 : 0)),
      from_(peer.cycles_.load()) {
  const uint64_t rate = jack_get_sample_rate(peer.client_);
  const uint64_t period = jack_get_buffer_size(peer.client_);
  cycles_due_ = period ? static_cast<uint64_t>(timeout.count()) * rate / 1000 / period : 0;
}

bool JackPeer::ServerDeadline::Passed() const {
  const auto now = std::chrono::steady_clock::now();
  return now >= last_ || (now >= deadline_ && peer_.cycles_.load() - from_ >= cycles_due_);
}

bool JackPeer::WaitConnected(std::chrono::milliseconds timeout) {
  const ServerDeadline end(*this, timeout);
  for (;;) {
    jack_port_t* source = source_.load();
    jack_port_t* sink = sink_.load();
    if (source && sink && jack_port_connected(source) > 0 && jack_port_connected(sink) > 0) break;
    if (end.Passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A connection is published before data flows through it (PipeWire makes the link active a
  // few cycles later): live once a probe sent now has come round to the sink.
  while (!end.Passed()) {
    const uint64_t seen = probes_seen_.load();
    SendAt({{0u, kProbe}});
    const ServerDeadline round(*this, std::chrono::milliseconds(100));
    while (probes_seen_.load() == seen && !round.Passed() && !end.Passed())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (probes_seen_.load() != seen) return true;
  }
  return false;
}

std::string JackPeer::ConnectionState() const {
  auto count = [](jack_port_t* port) {
    return port ? std::to_string(jack_port_connected(port)) : std::string("none");
  };
  return "connections of the source " + count(source_.load()) + ", of the sink " +
         count(sink_.load()) + "; probes seen " + std::to_string(probes_seen_.load()) +
         ", cycles " + std::to_string(cycles_.load());
}

void JackPeer::SendAt(const std::vector<std::pair<uint32_t, Bytes>>& events) {
  // A source that is away sends nothing, now or later.
  if (!source_.load() || source_quiet_.load()) {
    unsent_.fetch_add(events.size());
    return;
  }
  std::lock_guard lock(mu_);
  pending_.insert(pending_.end(), events.begin(), events.end());
}

void JackPeer::Send(const std::vector<Bytes>& events) {
  std::vector<std::pair<uint32_t, Bytes>> timed;
  for (const auto& e : events) timed.emplace_back(0u, e);
  SendAt(timed);
}

std::vector<std::pair<uint32_t, Bytes>> JackPeer::TakeTimed(std::size_t count,
                                                            std::chrono::milliseconds timeout) {
  // Polled: a wake-up from the process callback would take the condition's own lock there.
  const ServerDeadline end(*this, timeout);
  std::unique_lock lock(mu_);
  while (received_.size() < count && !end.Passed()) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  auto result = std::move(received_);
  received_.clear();
  return result;
}

std::vector<Bytes> JackPeer::Take(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<Bytes> result;
  for (auto& [frame, bytes] : TakeTimed(count, timeout)) result.push_back(std::move(bytes));
  return result;
}

}  // namespace varnok::test
