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
  // A mix: notes on two channels, a drum note, a controller, a clock. Each event's size is
  // read with it, as a MIDI system hands it over, so the compiler cannot fold it away.
  struct Event {
    uint8_t bytes[3];
    uint8_t size;
  };
  static const Event mix[] = {{{0x90, 0x3C, 0x64}, 3}, {{0x81, 0x40, 0x40}, 3},
                              {{0x99, 0x24, 0x7F}, 3}, {{0xB0, 0x07, 0x64}, 3},
                              {{0xF8, 0, 0}, 1}};
  auto run = [&](auto&& intake) {
    for (long i = 0; i < n; ++i) {
      const Event& e = mix[i % 5];
      intake(e.bytes, e.size);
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
