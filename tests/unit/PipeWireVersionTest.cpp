// Which PipeWire a libjack belongs to, read from the version texts the releases' libjacks give.
#include <gtest/gtest.h>

#include "PipeWireVersion.h"

namespace varnok::pipewire {
namespace {

TEST(PipeWireVersion, ReadFromTheLibjacksVersionText) {
  struct Case {
    const char* text;
    int version;
  };
  const Case cases[] = {
      {"3.1.4.2 (using PipeWire 1.4.2)", 10402},  // Debian 13
      {"3.0.0.0 (using PipeWire 0.3.65)", 365},   // Debian 12
      {"3.1.3.81 (using PipeWire 1.3.81)", kMidiAsUmpSince},
      {"1.9.22", 0},  // jackd's libjack
      {"", 0},
      {"3.0.0.0 (using PipeWire )", -1},
      {"3.0.0.0 (using PipeWire 1.4)", -1},
      {"3.0.0.0 (using PipeWire 1.400.2)", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionOf(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace varnok::pipewire
