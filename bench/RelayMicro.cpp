// Google Benchmark of the relay path per message, for a quick look in nanoseconds.
#include <benchmark/benchmark.h>

#include "Relay.h"

static void BM_RelayMessage(benchmark::State& state) {
  varnok::Relay relay;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  relay.Flags().SetChannel(10, true);
  uint32_t sink = 0;
  auto send = [&](const varnok::ShortMessage& m) noexcept {
    sink += m.Packed();
    return true;
  };
  const uint8_t note[3] = {0x90, 0x3C, 0x64};
  for (auto _ : state) {
    relay.IntakeBytes(note, 3, send);
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayMessage);
