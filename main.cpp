// Console front end of the relay: lists the ports, or relays from one to another until Ctrl-C.
//   varnok-midi-thru                 list the input and output positions
//   varnok-midi-thru IN OUT          relay from input position IN to output position OUT
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include "MidiPorts.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct PrintList final : varnok::PortListView {
  explicit PrintList(const char* title) { std::printf("%s\n", title); }
  void AppendEntry(std::string_view text) override {
    std::printf("  %d: %.*s\n", n++, static_cast<int>(text.size()), text.data());
  }
  int n = 0;
};
}  // namespace

int main(int argc, char** argv) {
  varnok::MidiPorts ports(varnok::OpenDefaultMidiSystem());
  std::printf("MIDI system: %.*s\n", static_cast<int>(ports.System().SystemName().size()),
              ports.System().SystemName().data());
  PrintList in("MIDI In Ports"), out("MIDI Out Ports");
  ports.FillPortLists(in, out);
  if (argc != 3) return 0;
  if (!ports.OpenIn(std::atoi(argv[1]))) {
    std::fprintf(stderr, "MIDI In port error!\n");
    return 1;
  }
  if (!ports.OpenOut(std::atoi(argv[2]) - 1)) {
    ports.CloseIn();
    std::fprintf(stderr, "MIDI Out port error!\n");
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("Relaying; Ctrl-C stops.\n");
  while (!g_stop) pause();
  ports.CloseIn();
  ports.CloseOut();
  return 0;
}
