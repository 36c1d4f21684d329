// The latency the relay adds on the ALSA sequencer, against a direct subscription through the
// kernel's "Midi Through" port (client 14, snd-seq-dummy), measured in the same run.
//
// A probe client sends one Note On at a time and waits for it to come back, alternating two
// paths: probe -> 14:0 -> probe, and probe -> our relay thread -> probe. Both are two hops
// through another client; Midi Through forwards inside the kernel, the relay wakes a thread.
// Under software emulation the absolute times are inflated; the ratio is the figure to quote.
// Use one guest CPU there (the bench_alsa_vm target does): with two, every wake-up of the
// relay thread on the other, idle vCPU takes milliseconds of emulation, not of the relay.
//
//   alsa_latency [ROUND_TRIPS]   (default 5000; run it in the VM: scripts/in-vm or the
//                                 bench_alsa_vm target)

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AlsaSystem.h"
#include "ThruSession.h"
#include "PortLookup.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnok::test::IndexOfPort;
using varnok::test::NullList;

constexpr unsigned kOut = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kIn = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

class Probe {
 public:
  bool Open() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_set_client_name(seq_, "Latency Probe");
    via_through_ = snd_seq_create_simple_port(seq_, "to through", kOut, kType);
    via_relay_ = snd_seq_create_simple_port(seq_, "to relay", kOut, kType);
    in_ = snd_seq_create_simple_port(seq_, "in", kIn, kType);
    return via_through_ >= 0 && via_relay_ >= 0 && in_ >= 0 &&
           snd_seq_connect_to(seq_, via_through_, 14, 0) == 0 &&
           snd_seq_connect_from(seq_, in_, 14, 0) == 0;
  }
  ~Probe() {
    if (seq_) snd_seq_close(seq_);
  }

  // One round trip from `port`, in nanoseconds; negative if nothing came back within a second.
  double RoundTrip(int port, int n) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_noteon(&ev, 0, (n >> 7) & 0x7F, n & 0x7F);
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    const auto start = Clock::now();
    if (snd_seq_event_output_direct(seq_, &ev) < 0) return -1;
    for (;;) {
      snd_seq_event_t* got = nullptr;
      const int rc = snd_seq_event_input(seq_, &got);
      if (rc >= 0 && got && got->type == SND_SEQ_EVENT_NOTEON &&
          got->data.note.note == ((n >> 7) & 0x7F) && got->data.note.velocity == (n & 0x7F))
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      if (rc >= 0 || rc == -ENOSPC) continue;
      pollfd fds[4];
      const int count = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
      if (poll(fds, static_cast<nfds_t>(count), 1000) <= 0) return -1;
    }
  }

  int client() const { return snd_seq_client_id(seq_); }
  int via_through() const { return via_through_; }
  int via_relay() const { return via_relay_; }

 private:
  snd_seq_t* seq_ = nullptr;
  int via_through_ = -1;
  int via_relay_ = -1;
  int in_ = -1;
};

struct Stats {
  double median, p99, max;
};

Stats Summarise(std::vector<double> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    return ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))];
  };
  return {at(0.5) / 1000, at(0.99) / 1000, ns.back() / 1000};
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  Probe probe;
  if (access("/dev/snd/seq", R_OK | W_OK) != 0 || !probe.Open()) {
    std::fprintf(stderr,
                 "alsa_latency: no sequencer with Midi Through; run it in the VM "
                 "(scripts/in-vm, or the bench_alsa_vm target)\n");
    return 1;
  }
  varnok::ThruSession ports(varnok::AlsaSystem::Open());
  NullList in, out;
  ports.FillPortLists(in, out);
  const int src = IndexOfPort(ports.ListedSources(), "Latency Probe:to relay");
  const int dst = IndexOfPort(ports.ListedDestinations(), "Latency Probe:in");
  if (src < 0 || dst < 0 || !ports.OpenIn(src) || !ports.OpenOut(dst)) {
    std::fprintf(stderr, "alsa_latency: could not open the relay between the probe's ports\n");
    return 1;
  }

  std::vector<double> through, relay;
  through.reserve(static_cast<std::size_t>(trips));
  relay.reserve(static_cast<std::size_t>(trips));
  int lost = 0;
  const int warm_up = 200;
  for (int i = 0; i < warm_up + trips; ++i) {
    const int n = i & 0x3FFF;
    const double a = probe.RoundTrip(probe.via_through(), n);
    const double b = probe.RoundTrip(probe.via_relay(), n);
    if (a < 0 || b < 0) {
      ++lost;
      continue;
    }
    if (i < warm_up) continue;
    through.push_back(a);
    relay.push_back(b);
  }
  if (through.empty()) {
    std::fprintf(stderr, "alsa_latency: nothing came back\n");
    return 1;
  }
  const Stats t = Summarise(through);
  const Stats r = Summarise(relay);
  std::printf("ALSA sequencer round trip, %zu pairs (%d lost), microseconds\n", through.size(),
              lost);
  std::printf("  %-28s median %8.1f   p99 %8.1f   max %8.1f\n", "via Midi Through (14:0)", t.median,
              t.p99, t.max);
  std::printf("  %-28s median %8.1f   p99 %8.1f   max %8.1f\n", "via the relay", r.median, r.p99,
              r.max);
  std::printf("  %-28s median %8.1f   p99 %8.1f\n", "added by the relay", r.median - t.median,
              r.p99 - t.p99);
  std::printf("  %-28s median %8.2f   p99 %8.2f   max %8.2f\n", "ratio relay / Midi Through",
              r.median / t.median, r.p99 / t.p99, r.max / t.max);
  return 0;
}
