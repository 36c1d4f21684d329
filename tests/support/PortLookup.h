#pragma once
// Finding ports the way a user does in the window, for test programs and benchmarks: fill the
// lists (into a view that shows nothing) and pick a port by its listed name.

#include <cstddef>
#include <string_view>
#include <vector>

#include "ThruSession.h"

namespace varnok::test {

struct NullList final : PortListView {
  void AppendEntry(std::string_view) override {}
};

// The position of the port called name in a listed vector, or -1.
inline int IndexOfPort(const std::vector<PortInfo>& ports, std::string_view name) {
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (ports[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace varnok::test
