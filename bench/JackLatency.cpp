// Latency and jitter of the relay on JACK, measured with jack_midi_latency_test (package jackd2)
// in one run through two thrus: a minimal baseline that copies events in its process callback, and
// the relay. The tester's loop back into itself takes one period whatever sits in it; a thru that
// forwarded a cycle late would show two. What the relay adds is its figure minus the baseline's.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "JackServer.h"
#include "JackSystem.h"
#include "MidiPorts.h"
#include "PortLookup.h"

namespace {

using namespace std::chrono_literals;
using varnok::test::IndexOfPort;
using varnok::test::NullList;

struct Result {
  double avg = -1, peak_jitter = -1;
  long lowest = -1, highest = -1, sent = -1, received = -1;
};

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

// A thru in its most direct form: copy every event of this cycle at the same offset.
class BaselineThru {
 public:
  BaselineThru() {
    client_ = jack_client_open("baseline-thru", JackNoStartServer, nullptr);
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &Process, this);
    jack_activate(client_);
  }
  ~BaselineThru() { jack_client_close(client_); }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<BaselineThru*>(arg);
    void* in = jack_port_get_buffer(self->in_, n);
    void* out = jack_port_get_buffer(self->out_, n);
    jack_midi_clear_buffer(out);
    for (uint32_t i = 0, c = jack_midi_get_event_count(in); i < c; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, in, i) == 0) jack_midi_event_write(out, ev.time, ev.buffer, ev.size);
    }
    return 0;
  }
  jack_client_t* client_;
  jack_port_t* in_;
  jack_port_t* out_;
};

void Print(const char* label, const Result& r, double base_avg) {
  std::printf("%-14s %10.2f %8ld %8ld %12.0f %14.2f %6ld/%ld\n", label, r.avg, r.lowest, r.highest, r.peak_jitter,
              r.avg - base_avg, r.received, r.sent);
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 2000;
  varnok::test::JackServer server(256, 48000);
  if (!server.Running()) {
    std::fprintf(stderr, "jackd did not start\n");
    return 1;
  }
  const std::string tin = "jack_midi_latency_test:in", tout = "jack_midi_latency_test:out";

  Result baseline;
  {
    BaselineThru thru;
    baseline = Tester(samples, "baseline-thru:in", "baseline-thru:out").Finish();
  }
  Result relay;
  {
    varnok::MidiPorts ports(varnok::JackSystem::Open());
    Tester tester(samples, "", "");
    int src = -1, dst = -1;
    for (int i = 0; i < 500 && (src < 0 || dst < 0); ++i) {  // until the tester's ports are there
      std::this_thread::sleep_for(20ms);
      NullList in, out;
      ports.FillPortLists(in, out);
      src = IndexOfPort(ports.ListedSources(), tout);
      dst = IndexOfPort(ports.ListedDestinations(), tin);
    }
    if (src < 0 || dst < 0 || !ports.OpenIn(src) || !ports.OpenOut(dst)) {
      std::fprintf(stderr, "could not open the relay between the tester's ports\n");
      return 1;
    }
    relay = tester.Finish();
  }
  std::printf("JACK dummy driver, 48000 Hz, 256-frame period, %d messages each\n", samples);
  std::printf("%-14s %10s %8s %8s %12s %14s %10s\n", "path", "avg[fr]", "min[fr]", "max[fr]", "jitter[fr]",
              "added[fr]", "recv/sent");
  Print("baseline thru", baseline, baseline.avg);
  Print("varnok relay", relay, baseline.avg);
  std::printf("relay adds %.2f frames (max %ld) over the baseline thru; peak jitter %.0f frames (baseline %.0f)\n",
              relay.avg - baseline.avg, relay.highest - baseline.highest, relay.peak_jitter, baseline.peak_jitter);
  return relay.avg < 0 ? 1 : 0;
}
