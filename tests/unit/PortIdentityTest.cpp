// How ports of the same text are told apart within a listing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MidiSystem.h"

namespace varnok {
namespace {

using Named = std::vector<std::pair<std::string, std::string>>;  // name, lasting

// The name and the lasting text are numbered separately: in the last row KB:p comes three times as
// a name and gets (2) and (3), while the lasting texts differ already and stay as they were.
TEST(KeepApart, LaterPortsOfOneTextAreNumberedInListingOrderAndEveryTextIsOnePorts) {
  struct Case {
    const char* what;
    Named listed, kept_apart;
  };
  // In the row with a numbered text the second X (2) becomes X (2) (2): the number is added to the
  // whole text, not counted up within it. The second X skips 2, which is taken, and becomes X (3).
  const Case cases[] = {
      {"different texts stay as they are", {{"a", "a"}, {"b", "b"}}, {{"a", "a"}, {"b", "b"}}},
      {"twins: the first keeps its text",
       {{"Twin:MIDI 1", "Twin:MIDI 1"},
        {"Other:p", "Other:p"},
        {"Twin:MIDI 1", "Twin:MIDI 1"},
        {"Twin:MIDI 1", "Twin:MIDI 1"}},
       {{"Twin:MIDI 1", "Twin:MIDI 1"},
        {"Other:p", "Other:p"},
        {"Twin:MIDI 1 (2)", "Twin:MIDI 1 (2)"},
        {"Twin:MIDI 1 (3)", "Twin:MIDI 1 (3)"}}},
      {"a port called \"X (2)\" keeps it, before or after the twin",
       {{"X", "X"}, {"X", "X"}, {"X (2)", "X (2)"}, {"X", "X"}},
       {{"X", "X"}, {"X (3)", "X (3)"}, {"X (2)", "X (2)"}, {"X (4)", "X (4)"}}},
      {"twins of a numbered text",
       {{"X (2)", "X (2)"}, {"X", "X"}, {"X (2)", "X (2)"}, {"X", "X"}},
       {{"X (2)", "X (2)"}, {"X", "X"}, {"X (2) (2)", "X (2) (2)"}, {"X (3)", "X (3)"}}},
      {"JACK: the same pretty name on two full names",
       {{"Synth", "a:out"}, {"Synth", "b:out"}},
       {{"Synth", "a:out"}, {"Synth (2)", "b:out"}}},
      {"the sequencer: two devices in two sockets, and a program of the same names",
       {{"KB:p", "KB:p @1-1:1.0"}, {"KB:p", "KB:p @1-2:1.0"}, {"KB:p", "KB:p"}},
       {{"KB:p", "KB:p @1-1:1.0"}, {"KB:p (2)", "KB:p @1-2:1.0"}, {"KB:p (3)", "KB:p"}}},
  };
  for (const Case& c : cases) {
    std::vector<PortInfo> ports;
    // The key is the port's position, from 0, so twins differ in it even where name and lasting
    // text are equal.
    for (const auto& [name, lasting] : c.listed)
      ports.push_back({.name = name, .key = std::to_string(ports.size()), .lasting = lasting});
    KeepApart(ports);
    Named kept;
    // A set drops repeats, so it is as large as the list of ports only if no two of them share a
    // text.
    std::set<std::string> names, lastings;
    for (const auto& p : ports) {
      kept.emplace_back(p.name, p.lasting);
      names.insert(p.name);
      lastings.insert(p.lasting);
    }
    EXPECT_EQ(kept, c.kept_apart) << c.what;
    EXPECT_EQ(names.size(), ports.size()) << c.what;
    EXPECT_EQ(lastings.size(), ports.size()) << c.what;
  }
}

}  // namespace
}  // namespace varnok
