#pragma once
// Who a chosen port is, beyond its place in a list: the system's lasting name, which the program
// connects and re-attaches by (PortInfo::lasting), and the text the list showed. The thru session
// chooses ports by them, and setup.ini keeps them beside the list positions.

#include <cstdint>
#include <string>

namespace varnok {

struct PortIdentity {
  std::string lasting;
  std::string shown;
  bool Known() const { return !lasting.empty() || !shown.empty(); }
  bool operator==(const PortIdentity&) const = default;
};

// What setup.ini keeps of one list's choice: the position of the entry ([PORTS], -1 for none),
// and who that port is. An unknown identity means a choice by position only: a file that knows
// only positions, or the first output entry (our own port, whatever a system calls it).
struct SavedPort {
  int32_t position = 0;
  PortIdentity identity = {};
  bool operator==(const SavedPort&) const = default;
};

struct SavedPorts {
  SavedPort input;
  SavedPort output;
  bool operator==(const SavedPorts&) const = default;
};

}  // namespace varnok
