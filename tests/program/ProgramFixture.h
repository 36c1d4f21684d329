#pragma once
// What the program tier's tests share: a server of each test's own, the setup.ini a thru leaves,
// the waits for what the clients can see (each bounded only to catch a hang), and a client that
// hears of everything the server makes.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "JackPeer.h"
#include "JackServer.h"
#include "ProgramRun.h"

namespace varnok::test {

using namespace std::chrono_literals;

// Bounds that only a program or a server that hangs misses.
inline constexpr auto kUpLimit = 30s;   // to come up and relay
inline constexpr auto kEndLimit = 20s;  // to end after a signal

// setup.ini of a thru that ran from `source` to `sink`, as the program keeps it: the positions
// the two ports had in the lists (the first source; the first destination, after our own output
// entry), the ports themselves by their JACK names, and `filter`, the lines of [FILTER].
std::string RanBetween(const std::string& source, const std::string& sink,
                       const std::string& filter = "", bool running = true);

// True once `fact` holds; false when `limit` passes first.
bool Await(const std::function<bool()>& fact, std::chrono::seconds limit);
// True once `fact` holds; false when the program ends first or `limit` passes.
bool AwaitWhileRunning(ProgramRun& run, const std::function<bool()>& fact,
                       std::chrono::seconds limit);

// The program relays from the peer's source to its sink: the peer's probe, sent until one does,
// comes round through it.
bool Relays(ProgramRun& run, JackPeer& peer, std::chrono::seconds limit);

// Ends the program with `signal`, as a session or a service manager does; a success once it has
// ended with status 0, else what it did.
::testing::AssertionResult EndsCleanly(ProgramRun& run, int signal = SIGTERM);

// A client that hears of every connection and every client the server makes, to tell whether
// any touched a port or came up at all: one made and undone in between is seen too. The
// callbacks run on libjack's notification thread, which libjack may cancel at any instruction:
// they only store into atomics.
class ServerWatch {
 public:
  ServerWatch();
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  bool Ok() const { return client_ != nullptr; }
  // The connections made so far that had `port` (a full name) at one end.
  int ConnectionsOf(const std::string& port) const;
  // The clients called `name` that came up so far.
  int ClientsNamed(const std::string& name) const;

 private:
  static constexpr int kSlots = 64;
  static constexpr std::size_t kNameBytes = 64;
  struct ClientSlot {
    std::array<char, kNameBytes> name{};
    std::atomic<bool> written{false};
  };
  static void Connected(jack_port_id_t a, jack_port_id_t b, int connect, void* self);
  static void Registered(const char* name, int registered, void* self);

  jack_client_t* client_ = nullptr;
  std::array<std::atomic<uint64_t>, kSlots> made_{};
  std::atomic<int> count_{0};
  std::array<ClientSlot, kSlots> clients_{};
  std::atomic<int> client_count_{0};
};

// Each test has a server of its own, which it may stop, hang or leave stalled.
class ProgramOnJack : public ::testing::Test {
 protected:
  // False, with the reason given to the test, when the server did not come up.
  ::testing::AssertionResult StartServer(bool synchronous = true);
  JackServer& Server() { return *server_; }
  // For a failure message: the program, the peer's ports, the server.
  std::string Situation(ProgramRun& run, const JackPeer& peer);

 private:
  std::unique_ptr<JackServer> server_;
};

}  // namespace varnok::test
