// Soak: the relay on a private JACK server while its source is unplugged and plugged in again
// every few seconds, with a steady stream of messages. The thru re-attaches by itself, as the
// window does: this loop plays the GUI thread and takes the system's notifications.
//
//   hotplug_soak_bench [--seconds 600] [--rate 1000] [--present-ms 3000] [--absent-ms 500]
//
// A sender thread plays the device at a steady rate whatever happens to its port. Each message
// carries an 18-bit sequence number (a Pitch Bend: channel and both data bytes). Messages sent
// while the source is registered are sorted by when they were sent:
//   attached  the thru's connection to the source was live
//   re-attach the source was back but the thru had not connected to it yet
//   unplug    the last 20 ms before the unplug and during it: possibly still queued in the peer
//             when the port went
// and those that never arrived are counted as lost per kind. Anything that arrives without being
// sent in those windows would be a message delivered in between, and is counted as such.
#include <jack/jack.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "JackPeer.h"
#include "JackServer.h"
#include "JackSystem.h"
#include "ThruSession.h"
#include "PortLookup.h"

namespace {

using namespace std::chrono;
using varnok::test::Bytes;
using varnok::test::IndexOfPort;
using varnok::test::NullList;

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

constexpr uint32_t kSeqBits = 18;
constexpr uint32_t kSeqMask = (1u << kSeqBits) - 1;
enum Kind : uint8_t { kNone = 0, kReattach, kAttached, kUnplug, kAway, kKinds };
const char* const kKindName[kKinds] = {"", "re-attach", "attached", "unplug", "away"};

Bytes Encode(uint32_t seq) {
  return {static_cast<uint8_t>(0xE0 | ((seq >> 14) & 0x0F)), static_cast<uint8_t>(seq & 0x7F),
          static_cast<uint8_t>((seq >> 7) & 0x7F)};
}

bool Decode(const Bytes& m, uint32_t& seq) {
  if (m.size() != 3 || (m[0] & 0xF0) != 0xE0) return false;
  seq = (static_cast<uint32_t>(m[0] & 0x0F) << 14) | (static_cast<uint32_t>(m[2]) << 7) | m[1];
  return true;
}

struct Tally {
  std::vector<uint8_t> pending = std::vector<uint8_t>(1u << kSeqBits, kNone);
  std::array<uint64_t, kKinds> sent{}, received{}, lost{};
  uint64_t unexpected = 0;  // arrived and never sent, or twice

  void Sent(uint32_t seq, Kind kind) {
    uint8_t& slot = pending[seq];
    if (slot != kNone) ++lost[slot];  // its number comes round again: it never arrived
    slot = kind;
    ++sent[kind];
  }
  void Arrived(uint32_t seq) {
    uint8_t& slot = pending[seq];
    if (slot == kNone) {
      ++unexpected;
      return;
    }
    ++received[slot];
    slot = kNone;
  }
  void Finish() {
    for (uint8_t& slot : pending)
      if (slot != kNone) ++lost[std::exchange(slot, kNone)];
  }
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 600, rate = 1000, present_ms = 3000, absent_ms = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (opt == "--seconds")
      seconds = value;
    else if (opt == "--rate")
      rate = value;
    else if (opt == "--present-ms")
      present_ms = value;
    else if (opt == "--absent-ms")
      absent_ms = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  if (seconds <= 0 || rate <= 0 || present_ms <= 0 || absent_ms <= 0) return 2;

  varnok::test::JackServer server;
  if (!server.Running()) {
    std::fprintf(stderr, "jackd did not start\n");
    return 1;
  }
  varnok::test::JackPeer peer("soak");
  auto jack = varnok::JackSystem::Open();
  if (!peer.Ok() || !jack) {
    std::fprintf(stderr, "cannot open the JACK clients\n");
    return 1;
  }
  varnok::ThruSession ports(std::move(jack));
  NullList in, out;
  ports.FillPortLists(in, out);
  if (!ports.Open(varnok::Direction::kIn, IndexOfPort(ports.Listed(varnok::Direction::kIn), peer.SourceName())) ||
      !ports.Open(varnok::Direction::kOut, IndexOfPort(ports.Listed(varnok::Direction::kOut), peer.SinkName())) ||
      !peer.WaitConnected(milliseconds(5000))) {
    std::fprintf(stderr, "cannot connect the relay\n");
    return 1;
  }
  const int notify_fd = ports.System().NotifyFd();
  const auto source_connected = [&] {
    jack_port_t* p = jack_port_by_name(peer.Client(), peer.SourceName().c_str());
    return p && jack_port_connected(p) > 0;
  };

  std::printf("hotplug soak: %d s, %d msg/s, source present %d ms, unplugged %d ms\n", seconds,
              rate, present_ms, absent_ms);
  const long rss_start = RssKb();
  Tally tally;
  std::mutex mu;  // the tally and the state below: the sender and this loop both use them
  Kind state = kAttached;
  std::deque<std::pair<steady_clock::time_point, uint32_t>> recent;  // sent in the last 20 ms
  std::atomic<bool> stop{false};

  // The device: plays on at its rate whatever happens to its port.
  std::thread sender([&] {
    const auto tick = duration_cast<steady_clock::duration>(duration<double>(1.0 / rate));
    uint32_t seq = 0;
    for (auto next = steady_clock::now(); !stop.load(); next += tick) {
      std::this_thread::sleep_until(next);
      const uint32_t s = seq++ & kSeqMask;
      {
        std::lock_guard lock(mu);
        tally.Sent(s, state);
        if (state == kAttached) recent.emplace_back(steady_clock::now(), s);
        while (!recent.empty() && steady_clock::now() - recent.front().first > milliseconds(20))
          recent.pop_front();
      }
      peer.Send({Encode(s)});
    }
  });

  const auto take = [&] {
    const auto got = peer.Take(1, milliseconds(0));
    std::lock_guard lock(mu);
    for (const auto& m : got) {
      uint32_t s = 0;
      if (Decode(m, s))
        tally.Arrived(s);
      else
        ++tally.unexpected;
    }
  };
  const auto set_state = [&](Kind k) {
    std::lock_guard lock(mu);
    state = k;
  };
  const auto totals = [&](auto Tally::*field) {
    std::lock_guard lock(mu);
    const auto& a = tally.*field;
    return a[kReattach] + a[kAttached] + a[kUnplug];
  };

  uint64_t unplugs = 0;
  std::vector<double> attach_ms;
  const auto start = steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto phase_end = start + milliseconds(present_ms);
  auto plugged_at = start;
  auto next_report = start + std::chrono::seconds(60);
  bool present = true, attached = true;
  for (auto now = start; now < end; now = steady_clock::now()) {
    if (now >= phase_end && present) {
      {
        // What went in the last moments may still wait in the peer: it goes with the port.
        std::lock_guard lock(mu);
        for (const auto& [when, s] : recent)
          if (tally.pending[s] == kAttached) {
            tally.pending[s] = kUnplug;
            --tally.sent[kAttached];
            ++tally.sent[kUnplug];
          }
        recent.clear();
        state = kUnplug;
      }
      peer.UnregisterSource();
      set_state(kAway);
      ++unplugs;
      present = attached = false;
      phase_end = steady_clock::now() + milliseconds(absent_ms);
    } else if (now >= phase_end) {
      set_state(kReattach);
      peer.RegisterSource();
      present = true;
      plugged_at = steady_clock::now();
      phase_end = plugged_at + milliseconds(present_ms);
    }
    if (present && !attached && source_connected()) {
      set_state(kAttached);
      attached = true;
      attach_ms.push_back(duration<double, std::milli>(steady_clock::now() - plugged_at).count());
    }
    // The GUI thread's part: the notifications, with the re-attach they bring.
    pollfd p{notify_fd, POLLIN, 0};
    if (::poll(&p, 1, 1) > 0) ports.HandleNotifications();
    take();
    if (now >= next_report) {
      std::printf("  %4lld s: sent %llu, arrived %llu, RSS %ld kB\n",
                  static_cast<long long>(duration_cast<std::chrono::seconds>(now - start).count()),
                  static_cast<unsigned long long>(totals(&Tally::sent)),
                  static_cast<unsigned long long>(totals(&Tally::received)), RssKb());
      std::fflush(stdout);
      next_report += std::chrono::seconds(60);
    }
  }
  stop = true;
  sender.join();
  if (!present) peer.RegisterSource();
  const auto drain_end = steady_clock::now() + milliseconds(500);
  while (steady_clock::now() < drain_end) {
    take();
    std::this_thread::sleep_for(milliseconds(10));
  }
  tally.Finish();
  const long rss_end = RssKb();
  const bool closed = ports.Close(varnok::Direction::kIn) && ports.Close(varnok::Direction::kOut);

  uint64_t sent = 0, received = 0, lost = 0;
  for (int k = kReattach; k < kAway; ++k) {
    sent += tally.sent[k];
    received += tally.received[k];
    lost += tally.lost[k];
  }
  std::sort(attach_ms.begin(), attach_ms.end());
  const auto pct = [&](double q) {
    if (attach_ms.empty()) return 0.0;
    return attach_ms[static_cast<std::size_t>(q * static_cast<double>(attach_ms.size() - 1))];
  };
  std::printf("\nunplugged and plugged in again: %llu times (re-attached %zu)\n",
              static_cast<unsigned long long>(unplugs), attach_ms.size());
  std::printf("re-attach time after plug-in: median %.1f ms, 95%% %.1f ms, max %.1f ms\n", pct(0.5),
              pct(0.95), pct(1.0));
  std::printf("sent while present: %llu   received: %llu   lost: %llu\n",
              static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
              static_cast<unsigned long long>(lost));
  for (int k = kReattach; k < kAway; ++k)
    std::printf("  %-10s sent %9llu   received %9llu   lost %6llu\n", kKindName[k],
                static_cast<unsigned long long>(tally.sent[k]),
                static_cast<unsigned long long>(tally.received[k]),
                static_cast<unsigned long long>(tally.lost[k]));
  // What the source sent while unplugged goes nowhere; any of it that arrives was delivered
  // in between.
  std::printf("sent while unplugged: %llu   delivered in between: %llu   unknown: %llu\n",
              static_cast<unsigned long long>(tally.sent[kAway]),
              static_cast<unsigned long long>(tally.received[kAway]),
              static_cast<unsigned long long>(tally.unexpected));
  // Where what was sent while present went: it never left the source (queued in it when it was
  // unplugged), it left before the thru was connected again, or it reached the thru, which
  // delivered it or not.
  const auto& relay = ports.GetRelay().Counters();
  const uint64_t unsent = peer.Unsent() - tally.sent[kAway];
  const uint64_t relay_in = relay.Received();
  std::printf(
      "of those: never left the source %llu, left it before the thru was connected %lld,"
      " reached the thru %llu\n",
      static_cast<unsigned long long>(unsent),
      static_cast<long long>(sent - unsent) - static_cast<long long>(relay_in),
      static_cast<unsigned long long>(relay_in));
  std::printf(
      "the thru: took in %llu, sent %llu, send failed %llu, lost on the way to the sink"
      " %lld; source buffer full %llu\n",
      static_cast<unsigned long long>(relay_in), static_cast<unsigned long long>(relay.sent.load()),
      static_cast<unsigned long long>(relay.send_failed.load()),
      static_cast<long long>(relay_in) - static_cast<long long>(received),
      static_cast<unsigned long long>(peer.WriteFailures()));
  std::printf("resident memory: start %ld kB, end %ld kB\n", rss_start, rss_end);
  std::printf("closed cleanly: %s\n", closed ? "yes" : "no");
  return 0;
}
