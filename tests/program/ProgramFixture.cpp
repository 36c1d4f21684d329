/*
 * Builds the settings text, the bounded waits and the recording JACK client that the program tests
 * work with. The waits rest on one polling loop; those that take a run also watch the program, so
 * its early end is noticed before the limit. In the recorder, server callbacks only claim a slot
 * and store into it, and the calling test turns those records into names and counts when it asks.
 */
#include "ProgramFixture.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace varnok::test {

std::string RanBetween(const std::string& source, const std::string& sink,
                       const std::string& filter, bool running) {
  std::string ini = "[PORTS]\nMIDIINPORT=0\nMIDIOUTPORT=1\n";
  // A `filter` that is not empty must end in a newline, or [PORTNAMES] would join its last line.
  if (!filter.empty()) ini += "[FILTER]\n" + filter;
  ini += "[PORTNAMES]\n";
  ini += "MIDIINPORT=" + source + "\nMIDIINNAME=" + source + "\n";
  ini += "MIDIOUTPORT=" + sink + "\nMIDIOUTNAME=" + sink + "\n";
  return ini + "[STATE]\nRUNNING=" + (running ? "1" : "0") + "\n";
}

bool Await(const std::function<bool()>& fact, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fact()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool AwaitWhileRunning(ProgramRun& run, const std::function<bool()>& fact,
                       std::chrono::seconds limit) {
  bool ended = false;
  // Await stops for the program's end too, so `held` is true in both cases and `ended` tells them
  // apart. Once the program has ended, `fact` is not asked.
  const bool held = Await([&] { return (ended = !run.Running()) || fact(); }, limit);
  return held && !ended;
}

bool Relays(ProgramRun& run, JackPeer& peer, std::chrono::seconds limit) {
  const auto probe_came_round = [&] { return peer.WaitConnected(1s); };
  return AwaitWhileRunning(run, probe_came_round, limit);
}

::testing::AssertionResult EndsCleanly(ProgramRun& run, int signal) {
  run.Signal(signal);
  if (!run.AwaitEnd(kEndLimit))
    return ::testing::AssertionFailure() << "the program hung at its end: " << run.Why();
  if (run.ExitStatus() != 0) return ::testing::AssertionFailure() << run.Why();
  return ::testing::AssertionSuccess();
}

ServerWatch::ServerWatch() {
  jack_status_t status{};
  client_ = jack_client_open("watch", JackNoStartServer, &status);
  if (!client_) return;
  // JACK accepts callbacks only from a client that is not yet active, so both are set before
  // jack_activate.
  jack_set_port_connect_callback(client_, &ServerWatch::Connected, this);
  jack_set_client_registration_callback(client_, &ServerWatch::Registered, this);
  if (jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

ServerWatch::~ServerWatch() {
  if (client_) jack_client_close(client_);
}

int ServerWatch::ConnectionsOf(const std::string& port) const {
  int found = 0;
  const int seen = std::min(count_.load(), kSlots);
  for (int i = 0; i < seen; ++i) {
    const uint64_t ends = made_[static_cast<std::size_t>(i)].load();
    for (const jack_port_id_t id : {static_cast<jack_port_id_t>(ends >> 32),
                                    static_cast<jack_port_id_t>(ends & 0xFFFFFFFFu)}) {
      const jack_port_t* end = jack_port_by_id(client_, id);
      if (end && port == jack_port_name(end)) ++found;
    }
  }
  return found;
}

int ServerWatch::ClientsNamed(const std::string& name) const {
  int found = 0;
  const int seen = std::min(client_count_.load(), kSlots);
  for (int i = 0; i < seen; ++i) {
    const ClientSlot& slot = clients_[static_cast<std::size_t>(i)];
    if (slot.written.load() && name == slot.name.data()) ++found;
  }
  return found;
}

void ServerWatch::Connected(jack_port_id_t a, jack_port_id_t b, int connect, void* self) {
  if (!connect) return;
  auto& watch = *static_cast<ServerWatch*>(self);
  const int slot = watch.count_.fetch_add(1);
  // Both port ids go into one 64-bit store, so a reader never mixes the ends of two connections: 3
  // and 5 become 0x0000000300000005.
  if (slot < kSlots) watch.made_[static_cast<std::size_t>(slot)].store(uint64_t{a} << 32 | b);
}

void ServerWatch::Registered(const char* name, int registered, void* self) {
  if (!registered) return;
  auto& watch = *static_cast<ServerWatch*>(self);
  const int index = watch.client_count_.fetch_add(1);
  if (index >= kSlots) return;
  ClientSlot& slot = watch.clients_[static_cast<std::size_t>(index)];
  std::strncpy(slot.name.data(), name, kNameBytes - 1);
  // Set last, so that ClientsNamed reads a name only when it is complete. The copy leaves the
  // final byte at its initial zero, which ends a name of 63 or more characters.
  slot.written.store(true);
}

::testing::AssertionResult ProgramOnJack::StartServer(bool synchronous) {
  server_ = std::make_unique<JackServer>(0, 48000, synchronous);
  if (server_->Running()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the private " << server_->Kind() << " did not start: " << server_->Failure();
}

std::string ProgramOnJack::Situation(ProgramRun& run, const JackPeer& peer) {
  return run.Why() + "\n" + peer.ConnectionState() + "\n" + std::string(server_->Kind()) +
         server_->LastWords();
}

}  // namespace varnok::test
