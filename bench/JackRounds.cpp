// The behaviour table round after round through the relay and, beside it at the same moments,
// through the in-cycle reference thru (BaselineThru.h), each between a test peer's source and
// sink, on a private jackd: in synchronous mode (-S, as the tests run it) and in jackd's default
// asynchronous mode, while whatever else loads the machine runs. It counts the cases that
// arrived whole, the messages lost, and the messages that arrived more often than they were
// sent: what the relay loses or repeats beyond the reference is the relay's doing, the rest the
// server's. Arguments: rounds (20; a stream of 8192 messages every 10), period in frames (256),
// which servers: sync, async or both (both).
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "BaselineThru.h"
#include "BehaviourTable.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "JackSystem.h"

namespace {

using namespace std::chrono_literals;
using varnok::test::Bytes;
using varnok::test::JackPeer;

struct Tally {
  int cases = 0, whole = 0;
  long lost = 0, repeated = 0, strange = 0;  // strange: arrived, and never sent in this case
};

// Compares what arrived with what should have, as counts of each message.
void Count(const std::vector<Bytes>& expected, const std::vector<Bytes>& got, Tally& tally) {
  std::map<Bytes, long> balance;  // expected minus arrived
  for (const Bytes& m : expected) ++balance[m];
  for (const Bytes& m : got) {
    const auto it = balance.find(m);
    if (it == balance.end()) ++tally.strange;
    --balance[m];
  }
  for (const auto& [message, left] : balance) {
    if (left > 0) tally.lost += left;
    if (left < 0 && std::find(expected.begin(), expected.end(), message) != expected.end())
      tally.repeated -= left;
  }
  ++tally.cases;
  if (got == expected) ++tally.whole;
}

struct Path {
  JackPeer& peer;
  std::vector<Bytes> expected;  // marker included
  Bytes marker;
  std::vector<Bytes> got;
};

bool Arrived(const Path& path) {
  return std::find(path.got.begin(), path.got.end(), path.marker) != path.got.end();
}

// Both paths get their events in the same moment; then what arrives is taken until each has
// its marker (or 10 s), and for 30 ms more, many periods, so that a late copy counts here.
void SideBySide(Path& a, Path& b, const std::vector<Bytes>& a_in, const std::vector<Bytes>& b_in) {
  a.peer.Send(a_in);
  b.peer.Send(b_in);
  const auto take = [](Path& p, std::chrono::milliseconds wait) {
    for (auto& m : p.peer.Take(p.expected.size() + 1, wait)) p.got.push_back(std::move(m));
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((!Arrived(a) || !Arrived(b)) && std::chrono::steady_clock::now() < deadline) {
    take(a, 1ms);
    take(b, 1ms);
  }
  std::this_thread::sleep_for(30ms);
  take(a, 0ms);
  take(b, 0ms);
}

std::string Hex(const std::vector<Bytes>& messages) {
  std::string text;
  for (const Bytes& m : messages) {
    text += text.empty() ? "" : " |";
    for (uint8_t b : m) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", b);
      text += byte;
    }
  }
  return text;
}

// A stream of distinct messages, about one a period, through both paths at once (a case in the
// tally): a server that hands a late thru's previous buffer on shows here as a repeated message
// and a lost one. The relay's own counters tell what it took in and sent.
struct Stream {
  static Bytes Message(int i) {  // Control Change 0-63, distinct for 8192 messages
    return {0xB0, static_cast<uint8_t>(i % 64), static_cast<uint8_t>((i / 64) % 128)};
  }
  // The first place where what came differs from what was sent.
  static void Report(const char* path, const std::vector<Bytes>& sent,
                     const std::vector<Bytes>& got) {
    std::size_t at = 0;
    while (at < sent.size() && at < got.size() && sent[at] == got[at]) ++at;
    if (at == sent.size() && got.size() == sent.size()) return;
    const std::size_t from = at > 2 ? at - 2 : 0;
    const auto window = [&](const std::vector<Bytes>& v) {
      return Hex(std::vector<Bytes>(v.begin() + std::min(from, v.size()),
                                    v.begin() + std::min(from + 6, v.size())));
    };
    std::printf("  stream, %s, from message %zu of %zu (%zu came):\n    sent%s\n    came%s\n",
                path, from, sent.size(), got.size(), window(sent).c_str(), window(got).c_str());
  }
  static void Run(JackPeer& a, JackPeer& b, int count, int period, Tally& ta, Tally& tb,
                  const varnok::RelayCounters& relay) {
    const uint64_t took = relay.Received(), gave = relay.sent.load();
    std::vector<Bytes> sent;
    const auto step = std::chrono::microseconds(1'000'000LL * period / 48000);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      sent.push_back(Message(i));
      a.Send({sent.back()});
      b.Send({sent.back()});
      next += step;
      std::this_thread::sleep_until(next);
    }
    // Ends with a marker, taken from both paths alike: on a loaded machine the last messages
    // can take seconds to come round.
    Path pa{a, sent, {0xF6}, {}}, pb{b, sent, {0xF6}, {}};
    SideBySide(pa, pb, {pa.marker}, {pb.marker});
    for (auto [path, tally] : {std::pair{&pa, &ta}, std::pair{&pb, &tb}}) {
      const auto end = std::find(path->got.begin(), path->got.end(), path->marker);
      path->got.erase(end, path->got.end());  // the marker, and any late copy after it
      Count(sent, path->got, *tally);
      Report(path == &pa ? "relay" : "reference", sent, path->got);
    }
    std::printf("  stream of %d: the relay took in %llu and sent %llu\n", count,
                static_cast<unsigned long long>(relay.Received() - took),
                static_cast<unsigned long long>(relay.sent.load() - gave));
  }
};

// Counts the server's xruns from a client of its own.
class XrunCount {
 public:
  XrunCount() : client_(jack_client_open("xrun-count", JackNoStartServer, nullptr)) {
    if (!client_) return;
    jack_set_xrun_callback(
        client_,
        [](void* count) {
          static_cast<std::atomic<long>*>(count)->fetch_add(1);
          return 0;
        },
        &xruns_);
    jack_activate(client_);
  }
  ~XrunCount() {
    if (client_) jack_client_close(client_);
  }
  long Xruns() const { return xruns_.load(); }

 private:
  jack_client_t* client_;
  std::atomic<long> xruns_{0};
};

// The first few cases that did not arrive whole, as they came.
void Show(const char* path, const char* name, const Path& p, int& shown) {
  if (p.got == p.expected || ++shown > 4) return;
  std::printf("  %s, %s:\n    sent%s\n    came%s\n", path, name, Hex(p.expected).c_str(),
              Hex(p.got).c_str());
}

void Print(const char* label, const Tally& t) {
  std::printf("  %-22s %6d %6d %6ld %9ld %8ld\n", label, t.cases, t.whole, t.lost, t.repeated,
              t.strange);
}

bool RunRounds(bool synchronous, int rounds, int period) {
  varnok::test::JackServer server(period, 48000, synchronous);
  if (!server.Running() || server.Kind() != "jackd") {
    std::fprintf(stderr, "no private jackd: %s\n", server.Failure().c_str());
    return false;
  }
  XrunCount xruns;
  JackPeer relay_peer("peer-relay"), reference_peer("peer-reference");
  varnok::bench::BaselineThru reference;
  auto system = varnok::JackSystem::Open();
  if (!relay_peer.Ok() || !reference_peer.Ok() || !reference.Ok() || !system) {
    std::fprintf(stderr, "could not open the clients\n");
    return false;
  }
  varnok::ThruSession ports(std::move(system));
  jack_connect(reference.Client(), reference_peer.SourceName().c_str(), reference.InName().c_str());
  jack_connect(reference.Client(), reference.OutName().c_str(), reference_peer.SinkName().c_str());
  if (!varnok::test::OpenBetween(ports, relay_peer) || !reference_peer.WaitConnected(5s)) {
    std::fprintf(stderr, "could not connect the two paths\n");
    return false;
  }

  const Bytes reference_marker{0xF6};  // the reference passes everything
  Tally relay, ref;
  int shown = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& c : varnok::test::BehaviourCases()) {
      const auto marker = varnok::test::MarkerFor(c.flags);
      if (!marker) continue;
      ports.Flags().SetWord(c.flags);
      Path a{relay_peer, c.out, *marker, {}};
      a.expected.push_back(*marker);
      Path b{reference_peer, c.in, reference_marker, {}};
      b.expected.push_back(reference_marker);
      std::vector<Bytes> a_in = c.in, b_in = c.in;
      a_in.push_back(*marker);
      b_in.push_back(reference_marker);
      SideBySide(a, b, a_in, b_in);
      Count(a.expected, a.got, relay);
      Count(b.expected, b.got, ref);
      Show("relay", c.name, a, shown);
      Show("reference", c.name, b, shown);
    }
  }
  ports.Flags().SetWord(0);
  Tally relay_stream, ref_stream;
  constexpr int kStreamLength = 8192;
  for (int round = 0; round < rounds; round += 10)
    Stream::Run(relay_peer, reference_peer, kStreamLength, period, relay_stream, ref_stream,
                ports.GetRelay().Counters());
  std::printf("jackd %s, dummy driver, 48000 Hz, %d-frame period: %d rounds, %ld xruns\n",
              synchronous ? "-S (synchronous)" : "(asynchronous, its default)", period, rounds,
              xruns.Xruns());
  std::printf("  %-22s %6s %6s %6s %9s %8s\n", "path", "cases", "whole", "lost", "repeated",
              "strange");
  Print("table, varnok relay", relay);
  Print("table, reference thru", ref);
  Print("stream, varnok relay", relay_stream);
  Print("stream, reference", ref_stream);
  std::fflush(stdout);  // before the next server's process is forked
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int period = argc > 2 ? std::atoi(argv[2]) : 256;
  const std::string modes = argc > 3 ? argv[3] : "both";
  bool ok = true;
  if (modes != "async") ok = RunRounds(true, rounds, period) && ok;
  if (modes != "sync") ok = RunRounds(false, rounds, period) && ok;
  return ok ? 0 : 1;
}
