// Cost per message of the relay path: intake, parse, filter and send into a counting sink.
// Run under callgrind for two message counts; the difference of the instruction totals divided
// by the difference of the counts is the cost of one message (scripts/bench.sh does this).
//
//   relay_cost_bench [MESSAGES] [empty]
//
// With "empty" the same loop runs with an empty relay that only hands each message's first byte
// to the sink: what the benchmark's own loop costs, to take off the relay's figure.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Relay.h"

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  const bool empty = argc > 2 && std::strcmp(argv[2], "empty") == 0;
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
  static const uint8_t mix[][3] = {
      {0x90, 0x3C, 0x64}, {0x81, 0x40, 0x40}, {0x99, 0x24, 0x7F}, {0xB0, 0x07, 0x64}, {0xF8, 0, 0}};
  auto run = [&](auto&& intake) {
    for (long i = 0; i < n; ++i) {
      const auto& m = mix[i % 5];
      intake(m, m[0] == 0xF8 ? 1 : 3);
    }
  };
  if (empty) {
    run([&](const uint8_t* data, std::size_t size) {
      sink = sink + data[0] + static_cast<uint32_t>(size);
    });
    std::printf("%ld messages through an empty relay\n", n);
    return 0;
  }
  run([&](const uint8_t* data, std::size_t size) { relay.IntakeBytes(data, size, send); });
  std::printf("%ld messages, %llu sent\n", n,
              static_cast<unsigned long long>(relay.Counters().sent.load()));
  return 0;
}
