// The product's relay as a process of its own, as a user runs it: the ALSA back end with its
// relay thread, the input and output opened by their listed names, as the window opens them.
//
//   alsa_relay_thru CLIENT_NAME SOURCE DESTINATION   (SOURCE and DESTINATION as listed, e.g.
//                                                     "Latency Probe:to relay"; runs until
//                                                     killed)

#include <signal.h>

#include <cstdio>
#include <utility>

#include "AlsaSystem.h"
#include "ThruSession.h"
#include "PortLookup.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: alsa_relay_thru CLIENT_NAME SOURCE DESTINATION\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the relay thread starts

  auto system = varnok::AlsaSystem::Open(argv[1]);
  if (!system) {
    std::fprintf(stderr, "alsa_relay_thru: cannot open the sequencer\n");
    return 1;
  }
  varnok::ThruSession ports(std::move(system));
  varnok::test::NullList in, out;
  ports.FillPortLists(in, out);
  const int src = varnok::test::IndexOfPort(ports.Listed(varnok::Direction::kIn), argv[2]);
  const int dst = varnok::test::IndexOfPort(ports.Listed(varnok::Direction::kOut), argv[3]);
  if (src < 0 || dst < 0 || !ports.Open(varnok::Direction::kIn, src) || !ports.Open(varnok::Direction::kOut, dst)) {
    std::fprintf(stderr, "alsa_relay_thru: cannot open %s -> %s\n", argv[2], argv[3]);
    return 1;
  }
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  return 0;
}
