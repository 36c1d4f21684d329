#pragma once
// The properties our client asks of PipeWire's libjack. It reads them from PIPEWIRE_PROPS as
// the client opens, in PipeWire's SPA-JSON ("{ key = value ... }", the braces optional), so ours
// are added to whatever the user put there, and a key the user set stays as the user set it.
//
// - jack.fix-midi-events = false: otherwise the libjack turns a Note On of velocity 0 into a
//   Note Off of velocity 64 as our input reads it, and the relay sends on what came unchanged.
// - jack.fill-aliases = true: from 0.3.71 on the libjack gives ports no aliases unless asked,
//   and the sequencer client and port of a bridged port ("Midi Through:Midi Through Port-0")
//   and its object path (the loop guard's exact pairing) are there only (JackPortNames.h).

#include <string>
#include <string_view>

namespace varnok::pipewire {

// `user` (PIPEWIRE_PROPS as found, maybe empty) with each of our keys that it lacks.
std::string WithOurClientProperties(std::string_view user);

// On PipeWire's libjack, adds ours to PIPEWIRE_PROPS (WithOurClientProperties); elsewhere does
// nothing. setenv is not safe beside another thread that reads the environment (Qt's start-up
// does), so this runs before any thread starts: first thing in main, and in the tests as their
// JACK server starts. A JACK client opened before it misses the properties.
void AskForOurClientProperties();

}  // namespace varnok::pipewire
