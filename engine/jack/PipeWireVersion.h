#pragma once
// Which PipeWire a libjack belongs to, from what jack_get_version_string() says:
// "3.1.4.2 (using PipeWire 1.4.2)" on Debian 13, "3.0.0.0 (using PipeWire 0.3.65)" on Debian 12.
// The one place the engine reads it.

#include <string_view>

namespace varnok::pipewire {

// 10000 * major + 100 * minor + micro (1.4.2 gives 10402, 0.3.65 gives 365); 0 for a libjack
// that is not PipeWire's (jackd's says "1.9.22"), -1 for PipeWire's with no version to read.
int VersionOf(std::string_view libjack_version);

// What this process's libjack says of itself; empty when it says nothing.
std::string_view LibjackVersion();
// True when this process runs on PipeWire's libjack.
bool LibjackIsPipeWire();

// From 1.3.81 on, PipeWire's libjack carries MIDI between ports as UMP: it hands an input a SysEx
// in pieces of up to six data bytes, only the first with its F0, and never running status.
constexpr int kMidiAsUmpSince = 10381;

}  // namespace varnok::pipewire
