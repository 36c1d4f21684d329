#pragma once
// What the lists show for a JACK port, and which JACK ports an ALSA MIDI bridge made from one
// sequencer port. Text in, text out: JackSystem hands in what libjack reports for a port.
//
// What the bridges publish, as read in the sequencer VM:
// - PipeWire 0.3.65 (Debian 12; its libjack, "Midi-Bridge" node): the full name
//   "Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0", with the aliases
//   "alsa:seq:default:client_14:capture_0" (the node's object path) and
//   "Midi Through:Midi Through Port-0" (sequencer client and port); "(playback_0)" and
//   "playback_0" for the other side of the same port. Its own clients' ports carry their full
//   name as their only alias.
// - PipeWire 1.4 (Debian 13): the full name "Midi-Bridge:Midi Through Port-0 (capture)" (the
//   client's name and the port's run together where the port's does not start with the
//   client's: "Midi-Bridge:Virtual Raw MIDI 0-0VirMIDI 0-0 (capture)"), "(playback)" for the
//   other side. Aliases only for a client that asks for them (jack.fill-aliases, as ours does:
//   PipeWireProperties.h), then the same two as 0.3.65's; its own clients' ports then carry
//   their object path ("peer:output_0") and their full name.
// - a2jmidid 9: "a2j:Midi Through [14] (capture): Midi Through Port-0" and "... (playback): ..."
//   on Debian 12, "a2j:Midi Through [14] (capture): [0] Midi Through Port-0" (the port's number
//   too) on Debian 13; no aliases, no pretty name.

#include <string>
#include <string_view>
#include <vector>

namespace varnok::jack_names {

// The pretty name when the port has one (JACK metadata), else the first alias that names the
// device: not an "alsa:..." object path, and not one under the port's own client (its full
// name again, PipeWire's object path of a client's port); else the full name.
std::string Shown(std::string_view full_name, std::string_view pretty,
                  const std::vector<std::string>& aliases);

// For a port of PipeWire's or a2jmidid's ALSA bridge: one text for the sequencer port behind it,
// the same for the bridge's capture port (a source to us) and its playback port (a destination).
// Empty for a port that no known bridge made, or whose direction does not fit `source`.
std::string BridgedFrom(std::string_view full_name, const std::vector<std::string>& aliases,
                        bool source);

}  // namespace varnok::jack_names
