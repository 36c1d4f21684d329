// Cost per message of the relay path: intake, parse, filter and send into a counting sink.
// Run under callgrind for two message counts; the difference of the instruction totals divided
// by the difference of the counts is the cost of one message (scripts/bench.sh does this).
#include <cstdio>
#include <cstdlib>

#include "Relay.h"

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  static varnok::Relay relay;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  relay.Flags().SetChannel(10, true);  // a realistic set-up: drums dropped, clock dropped
  relay.Flags().SetKind(varnok::kSystemCommands, true);
  volatile uint32_t sink = 0;
  auto send = [&](const varnok::ShortMessage& m) noexcept {
    sink = sink + m.Packed();
    return true;
  };
  // A mix: notes on two channels, a drum note, a controller, a clock.
  static const uint8_t mix[][3] = {{0x90, 0x3C, 0x64}, {0x81, 0x40, 0x40}, {0x99, 0x24, 0x7F},
                                   {0xB0, 0x07, 0x64}, {0xF8, 0, 0}};
  for (long i = 0; i < n; ++i) {
    const auto& m = mix[i % 5];
    relay.IntakeBytes(m, m[0] == 0xF8 ? 1 : 3, send);
  }
  std::printf("%ld messages, %llu sent\n", n, static_cast<unsigned long long>(relay.Counters().sent.load()));
  return 0;
}
