// Bursts through the relay on JACK: N messages written in one period by a source, counted at the
// sink, with a direct source-to-sink connection as the baseline in the same run. On PipeWire's
// libjack (LD_LIBRARY_PATH, as pw-jack sets it) the same against a private PipeWire daemon. The largest burst
// that arrives whole, times the periods per second, is the sustained rate the path can carry.
// From PipeWire 1.0 on, a client that writes more in a cycle than libjack carries overruns
// its own memory (JackSystem::ShortMessagesPerCycle), so there the bursts stop at that limit.
#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BehaviourTable.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "JackSystem.h"

namespace {

using namespace std::chrono_literals;
using varnok::test::Bytes;

struct Outcome {
  std::size_t received = 0;
  bool in_order = true;
};

Outcome Burst(varnok::test::JackPeer& peer, int n, uint32_t period) {
  std::vector<std::pair<uint32_t, Bytes>> events;
  for (int i = 0; i < n; ++i)
    events.push_back({static_cast<uint32_t>(static_cast<uint64_t>(i) * period / static_cast<uint64_t>(n)),
                      {0xB0, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>((i >> 7) & 0x7F)}});
  peer.SendAt(events);
  Outcome o;
  std::vector<std::pair<uint32_t, Bytes>> got;
  for (int tries = 0; tries < 10 && got.size() < static_cast<std::size_t>(n); ++tries)
    for (auto& e : peer.TakeTimed(static_cast<std::size_t>(n), 100ms)) got.push_back(std::move(e));
  o.received = got.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].second != events[i].second) o.in_order = false;
  return o;
}

// The PipeWire release behind libjack ("... (using PipeWire 1.4.2)"), or empty on jackd.
std::string PipeWireRelease() {
  const std::string version = jack_get_version_string();
  const std::string tag = "using PipeWire ";
  const auto at = version.find(tag);
  if (at == std::string::npos) return {};
  const std::string rest = version.substr(at + tag.size());
  return rest.substr(0, rest.find(')'));
}

}  // namespace

int main() {
  const uint32_t period = 256, rate = 48000;
  varnok::test::JackServer server(static_cast<int>(period), static_cast<int>(rate));
  if (!server.Running()) {
    std::fprintf(stderr, "the %s server did not start: %s\n", std::string(server.Kind()).c_str(),
                 server.Failure().c_str());
    return 1;
  }
  varnok::test::JackPeer peer;
  auto sys = varnok::JackSystem::Open();
  varnok::ThruSession ports(std::move(sys));
  const double periods_per_s = double(rate) / period;

  const std::string release = PipeWireRelease();
  const uint32_t carried = varnok::JackSystem::ShortMessagesPerCycle(peer.Client());
  const bool overruns = !release.empty() && std::atoi(release.c_str()) >= 1;

  std::printf("%s%s dummy driver, %u Hz, %u-frame period (%.1f periods/s)\n",
              std::string(server.Kind()).c_str(), release.empty() ? "" : (" " + release).c_str(),
              rate, period, periods_per_s);
  std::printf("%8s %18s %18s\n", "burst", "direct recv", "relay recv");
  int best_direct = 0, best_relay = 0;
  // 1364 and 1365 straddle what PipeWire's libjack carries in a cycle: 0.3 drops a cycle with
  // more whole; from 1.0 on, no more is sent (above).
  for (int n : {250, 500, 1000, 1364, 1365, 1500, 2000, 2500, 3000, 4000}) {
    if (overruns && static_cast<uint32_t>(n) > carried) {
      std::printf("from %d on not sent: PipeWire %s carries %u a cycle, and a client\n", n,
                  release.c_str(), carried);
      std::printf("that writes more overruns libjack's buffers (SIGSEGV from about 1,530)\n");
      break;
    }
    jack_connect(peer.Client(), peer.SourceName().c_str(), peer.SinkName().c_str());
    const Outcome d = Burst(peer, n, period);
    jack_disconnect(peer.Client(), peer.SourceName().c_str(), peer.SinkName().c_str());
    if (!varnok::test::OpenBetween(ports, peer)) return 1;
    const Outcome r = Burst(peer, n, period);
    ports.Close(varnok::Direction::kIn);
    ports.Close(varnok::Direction::kOut);
    std::printf("%8d %12zu %-5s %12zu %-5s\n", n, d.received, d.in_order ? "ok" : "ORDER", r.received,
                r.in_order ? "ok" : "ORDER");
    if (d.received == static_cast<std::size_t>(n) && d.in_order) best_direct = n;
    if (r.received == static_cast<std::size_t>(n) && r.in_order) best_relay = n;
  }
  const auto& c = ports.GetRelay().Counters();
  std::printf("largest whole burst: direct %d, relay %d messages per period\n", best_direct, best_relay);
  std::printf("sustained: direct %.0f, relay %.0f messages/s; relay refused %llu sends (full port buffer or cycle)\n",
              best_direct * periods_per_s, best_relay * periods_per_s,
              static_cast<unsigned long long>(c.send_failed.load()));
  return 0;
}
