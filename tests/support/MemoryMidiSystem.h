#pragma once
// A small in-memory MIDI system for tests of the port logic and the window: ports are plain
// names, connecting can be made to fail, and injected bytes run through the real relay.
// Change() and Lose() tell the window about changes through a real eventfd, as the real
// systems do.

#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MidiSystem.h"
#include "UniqueFd.h"

namespace varnok::test {

class MemoryMidiSystem final : public MidiSystem {
 public:
  MemoryMidiSystem() : notify_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~MemoryMidiSystem() override {
    if (destroyed) *destroyed = true;
    if (calls_kept) *calls_kept = std::move(calls);
  }

  std::vector<std::string> sources, destinations;
  std::map<std::string, std::string> bridged;  // port name -> bridged_from, as a bridge shows it
  std::map<std::string, std::string> lasting;  // port name -> its lasting name, where not the name
  std::set<std::string> refuse;                // keys whose connection fails
  // What Reopen (of a lost system) gives; none: null.
  std::function<std::unique_ptr<MidiSystem>()> reopen;
  std::vector<std::string> calls;   // "connect-in KEY", "disconnect-out", ...
  std::vector<uint32_t> delivered;  // packed messages that reached the output
  bool refuse_relay = false;        // AttachRelay fails: the relay path cannot start
  std::thread::id attached_on;      // the thread that attached the relay
  bool* destroyed = nullptr;        // set true when this system is destroyed
  // Given `calls` when this system is destroyed, for a test that looks after the session let go.
  std::optional<std::vector<std::string>>* calls_kept = nullptr;
  // Runs at the start of each Disconnect, on the caller's thread: a system that hangs there.
  std::function<void()> disconnecting;
  std::string back_end = "memory";  // its kind, for a SystemTable
  bool output_full = false;         // the output refuses every message
  Relay* AttachedRelay() const { return relay_; }

  std::string_view SystemName() const override { return "memory"; }
  std::string_view BackEnd() const override { return back_end; }
  bool RunsOnServer() const override { return false; }
  std::vector<PortInfo> ListPorts(Direction d) override {
    return Infos(d == Direction::kIn ? sources : destinations);
  }
  std::string OwnOutputName() const override { return "Own output"; }
  bool Connect(Direction d, const PortInfo& p) override {
    calls.push_back(std::string(d == Direction::kIn ? "connect-in " : "connect-out ") + p.key);
    return !refuse.count(p.key);
  }
  void Disconnect(Direction d) override {
    if (disconnecting) disconnecting();
    calls.push_back(d == Direction::kIn ? "disconnect-in" : "disconnect-out");
  }
  Reattach Reconnect(Direction d, const PortInfo& p) override {
    calls.push_back(std::string(d == Direction::kIn ? "reconnect-in " : "reconnect-out ") + p.key);
    return refuse.count(p.key) ? Reattach::kFailed : Reattach::kMade;
  }
  RelayWait SyncRelay() override {
    calls.push_back("sync");
    return RelayWait::kAnswered;
  }

  int NotifyFd() const override { return notify_fd_.get(); }
  SystemChanges TakeChanges() override {
    uint64_t n = 0;
    [[maybe_unused]] const ssize_t got = ::read(notify_fd_.get(), &n, sizeof n);
    SystemChanges c{changed_, lost_};
    changed_ = false;
    return c;
  }
  bool Lost() const override { return lost_; }
  std::unique_ptr<MidiSystem> Reopen() override { return reopen ? reopen() : nullptr; }
  bool AttachRelay(Relay& relay) override {
    relay_ = &relay;
    attached_on = std::this_thread::get_id();
    return !refuse_relay;
  }
  // The relay path runs on the caller's thread here, so a release is answered at once.
  void WakeRelay() override { relay_->ServiceRelease(Deliver()); }
  bool RelayAlive() const override { return !lost_; }

  // The ports in `sources` and `destinations` changed; the window hears of it from its loop.
  void Change() {
    changed_ = true;
    Poke();
  }
  void Lose() {
    lost_ = true;
    Poke();
  }

  // The sink of this system's output: records each message.
  std::function<bool(const ShortMessage&)> Deliver() {
    return [this](const ShortMessage& m) {
      if (output_full) return false;
      delivered.push_back(m.Packed());
      return true;
    };
  }

  void Inject(std::vector<uint8_t> bytes) {
    relay_->IntakeBytes(bytes.data(), bytes.size(), Deliver());
  }

 private:
  void Poke() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(notify_fd_.get(), &one, sizeof one);
  }
  Relay* relay_ = nullptr;
  UniqueFd notify_fd_;
  bool changed_ = false;
  bool lost_ = false;

  std::vector<PortInfo> Infos(const std::vector<std::string>& names) const {
    std::vector<PortInfo> v;
    for (const auto& n : names) {
      const auto b = bridged.find(n);
      const auto l = lasting.find(n);
      const std::string& lasting_name = l == lasting.end() ? n : l->second;
      v.push_back({.name = n,
                   .key = lasting_name,
                   .lasting = lasting_name,
                   .bridged_from = b == bridged.end() ? "" : b->second});
    }
    return v;
  }
};

}  // namespace varnok::test
