#pragma once
// Who the chosen ports are, kept in a section of their own beside the positions in [PORTS],
// which stay as they are for whatever reads only those:
//
// [PORTNAMES]  MIDIINPORT, MIDIOUTPORT   the chosen port's lasting name (what connects to it)
//              MIDIINNAME, MIDIOUTNAME   the text the list showed for it
//
// An empty or missing pair leaves that list's choice to its position. The section is written once
// a port is known by name, and from then on at every save (empty for a choice by position); a
// file that has never had a named port is not changed by it. A value is quoted where the reading
// would change it otherwise (blanks at either end, quotes around it); a name that cannot stand on
// one line is not kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IniText.h"
#include "PortIdentity.h"

namespace varnok {

inline constexpr std::string_view kPortNamesSection = "PORTNAMES";

// The identities setup.ini's text holds, into `ports`; positions are left as they are.
void ReadPortNames(std::string_view text, SavedPorts& ports);

// The values to write for `ports` into `text`, or nothing when the text is to stay as it is.
// The entries point into the returned object, which must outlive them.
class PortNameEntries {
 public:
  PortNameEntries(std::string_view text, const SavedPorts& ports);
  const std::vector<ini::Entry>& Entries() const { return entries_; }

 private:
  std::string values_[4];
  std::vector<ini::Entry> entries_;
};

}  // namespace varnok
