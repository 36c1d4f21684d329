// Latency and jitter of the relay on JACK, measured with jack_midi_latency_test (package jackd2)
// in one run through two thrus: a minimal baseline that copies events in its process callback, and
// the relay. On PipeWire's libjack (LD_LIBRARY_PATH, as pw-jack sets it) the same against a
// private PipeWire daemon. Arguments: messages (2000), period in frames (256). The tester's loop back into itself takes one period whatever sits in it; a thru that
// forwarded a cycle late would show two. What the relay adds is its figure minus the baseline's.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "BaselineThru.h"
#include "JackPeer.h"
#include "JackServer.h"
#include "BackEndAccess.h"
#include "JackSystem.h"
#include "ThruSession.h"
#include "PortLookup.h"

namespace {

using namespace std::chrono_literals;
using varnok::test::IndexOfPort;
using varnok::test::NullList;
using Access = varnok::JackSystemTestAccess;
using varnok::bench::BaselineThru;

struct Result {
  double avg = -1, peak_jitter = -1;
  long lowest = -1, highest = -1, sent = -1, received = -1;
  int broken = 0;  // runs before this one that lost a message, and so gave no figures
};

// A run in which one message is lost ends at the tester's timeout with no figures: a server
// that drops a late cycle (PipeWire without real-time scheduling on a loaded machine) does that
// now and then, on the baseline as on the relay. Such runs are counted and run again.
template <class Run>
Result Measure(Run run) {
  constexpr int kTries = 5;
  Result r;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    r = run();
    r.broken = attempt;
    if (r.avg >= 0) break;
  }
  return r;
}

// Runs the tester. With no port names it waits for someone to connect it.
class Tester {
 public:
  Tester(int samples, const std::string& out_to, const std::string& in_from) {
    std::string cmd = "jack_midi_latency_test -s " + std::to_string(samples) + " -t 10";
    if (!out_to.empty()) cmd += " '" + out_to + "' '" + in_from + "'";
    pipe_ = popen((cmd + " 2>&1").c_str(), "r");
  }
  Result Finish() {
    std::string text;
    std::array<char, 512> buf{};
    while (pipe_ && fgets(buf.data(), buf.size(), pipe_)) text += buf.data();
    if (pipe_) pclose(pipe_);
    pipe_ = nullptr;
    Result r;
    std::smatch m;
    auto num = [&](const char* re) { return std::regex_search(text, m, std::regex(re)) ? std::stod(m[1]) : -1.0; };
    r.avg = num(R"(Average latency: [\d.]+ ms \(([\d.]+) frames\))");
    r.lowest = static_cast<long>(num(R"(Lowest latency: [\d.]+ ms \((\d+) frames\))"));
    r.highest = static_cast<long>(num(R"(Highest latency: [\d.]+ ms \((\d+) frames\))"));
    r.peak_jitter = num(R"(Peak MIDI jitter: [\d.]+ ms \((\d+) frames\))");
    r.sent = static_cast<long>(num(R"(Messages sent: (\d+))"));
    r.received = static_cast<long>(num(R"(Messages received: (\d+))"));
    if (r.avg < 0) std::fprintf(stderr, "tester output:\n%s\n", text.c_str());
    return r;
  }
  ~Tester() {
    if (pipe_) pclose(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
};

void Print(const char* label, const Result& r, double base_avg) {
  std::printf("%-14s %10.2f %8ld %8ld %12.0f %14.2f %6ld/%-5ld %6d\n", label, r.avg, r.lowest, r.highest,
              r.peak_jitter, r.avg - base_avg, r.received, r.sent, r.broken);
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int period = argc > 2 ? std::atoi(argv[2]) : 256;
  varnok::test::JackServer server(period, 48000);
  if (!server.Running()) {
    std::fprintf(stderr, "the %s server did not start: %s\n", std::string(server.Kind()).c_str(),
                 server.Failure().c_str());
    return 1;
  }

  Result baseline;
  {
    BaselineThru thru;
    baseline = Measure([&] { return Tester(samples, "baseline-thru:in", "baseline-thru:out").Finish(); });
  }
  Result relay;
  {
    // As with the baseline, the tester connects itself to the thru before it sends, so that a
    // server that makes its links live a little later (PipeWire) loses no message. The relay's
    // input is opened on an idle source and its output left unconnected for the tester to take.
    varnok::test::JackPeer idle("bench-idle");
    auto system = varnok::JackSystem::Open();
    if (!system || !idle.Ok()) {
      std::fprintf(stderr, "could not open the relay and its idle source\n");
      return 1;
    }
    const std::string in = Access::InputPortName(*system), out = Access::OutputPortName(*system);
    varnok::ThruSession ports(std::move(system));
    int src = -1;
    for (int i = 0; i < 250 && src < 0; ++i) {  // until our client has heard of the idle source
      NullList inputs, outputs;
      ports.FillPortLists(inputs, outputs);
      src = IndexOfPort(ports.Listed(varnok::Direction::kIn), idle.SourceName());
      if (src < 0) std::this_thread::sleep_for(20ms);
    }
    if (src < 0 || !ports.Open(varnok::Direction::kIn, src) || !ports.Open(varnok::Direction::kOut, -1)) {
      std::fprintf(stderr, "could not open the relay\n");
      return 1;
    }
    relay = Measure([&] { return Tester(samples, in, out).Finish(); });
  }
  std::printf("%s dummy driver, 48000 Hz, %d-frame period, %d messages each\n",
              std::string(server.Kind()).c_str(), period, samples);
  std::printf("%-14s %10s %8s %8s %12s %14s %12s %6s\n", "path", "avg[fr]", "min[fr]", "max[fr]", "jitter[fr]",
              "added[fr]", "recv/sent", "lossy");
  Print("baseline thru", baseline, baseline.avg);
  Print("varnok relay", relay, baseline.avg);
  std::printf("relay adds %.2f frames (max %ld) over the baseline thru; peak jitter %.0f frames (baseline %.0f)\n",
              relay.avg - baseline.avg, relay.highest - baseline.highest, relay.peak_jitter, baseline.peak_jitter);
  return relay.avg < 0 ? 1 : 0;
}
