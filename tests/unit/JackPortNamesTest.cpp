// What the lists show for a JACK port and how the two sides of a bridged port are recognised,
// on the names and aliases that PipeWire 0.3.65 and a2jmidid 9 publish on Debian 12 and
// PipeWire 1.4 and a2jmidid 9 on Debian 13 (read from the bridges in the sequencer VM).
#include <gtest/gtest.h>

#include "JackPortNames.h"

namespace varnok::jack_names {
namespace {

using Aliases = std::vector<std::string>;

// The two names of one sequencer port agree but for the word before _0 in the brackets, capture or
// playback. Without aliases that word tells the side, and the rest of the text pairs the two.
const std::string kPwThroughIn = "Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0";
const std::string kPwThroughOut = "Midi-Bridge:Midi Through:(playback_0) Midi Through Port-0";
// Of the two aliases the first holds the numbers, client 14 and port 0, and the side. The second
// is the text that a list shows and is the same on both sides, so it cannot tell a source from a
// destination.
const Aliases kPwThroughInAliases = {"alsa:seq:default:client_14:capture_0",
                                     "Midi Through:Midi Through Port-0"};
const Aliases kPwThroughOutAliases = {"alsa:seq:default:client_14:playback_0",
                                      "Midi Through:Midi Through Port-0"};
// PipeWire 1.4's, with the aliases that it gives a client asking for them (as 0.3.65's).
const std::string kPw14ThroughIn = "Midi-Bridge:Midi Through Port-0 (capture)";
const std::string kPw14ThroughOut = "Midi-Bridge:Midi Through Port-0 (playback)";
// The client number stands in square brackets before the side, so the name alone tells client 14
// from client 16 in the cases below. The tests pass these names with no aliases.
const std::string kA2jThroughIn = "a2j:Midi Through [14] (capture): Midi Through Port-0";
const std::string kA2jThroughOut = "a2j:Midi Through [14] (playback): Midi Through Port-0";
// a2jmidid on Debian 13 numbers the port too.
const std::string kA2j13ThroughIn = "a2j:Midi Through [14] (capture): [0] Midi Through Port-0";
// The [0] after the side tells this port from [1], another port of client 14 that a case below
// offers against it.
const std::string kA2j13ThroughOut = "a2j:Midi Through [14] (playback): [0] Midi Through Port-0";

// The rows fix an order: a pretty name that is not empty comes first, then an alias that names the
// device, then the full name. An object path is passed over: of
// alsa:seq:default:client_14:capture_0 and Midi Through:Midi Through Port-0 the second is
// expected, and of peer:output_0 and peer:source the second again, which is also the full name.
TEST(JackPortNames, ShownNameIsThePrettyNameOrAnAliasNamingTheDevice) {
  struct Case {
    const char* what;
    std::string full, pretty;
    Aliases aliases;
    std::string shown;
  };
  const Case cases[] = {
      {"a plain client's port", "peer:source", "", {}, "peer:source"},
      {"PipeWire's alias that repeats the full name",
       "peer:source",
       "",
       {"peer:source"},
       "peer:source"},
      {"PipeWire's bridge: the sequencer client and port, not the object path", kPwThroughIn, "",
       kPwThroughInAliases, "Midi Through:Midi Through Port-0"},
      {"a pretty name wins over every alias", kPwThroughIn, "Through (in)", kPwThroughInAliases,
       "Through (in)"},
      {"PipeWire 1.4's bridge, with aliases", kPw14ThroughIn, "", kPwThroughInAliases,
       "Midi Through:Midi Through Port-0"},
      {"PipeWire 1.4's bridge, aliases turned off", kPw14ThroughIn, "", {}, kPw14ThroughIn},
      {"PipeWire 1.4's client port: its object path and its full name",
       "peer:source",
       "",
       {"peer:output_0", "peer:source"},
       "peer:source"},
      {"a2jmidid's ports have no alias", kA2jThroughIn, "", {}, kA2jThroughIn},
      {"nor on Debian 13", kA2j13ThroughIn, "", {}, kA2j13ThroughIn},
      {"jackd's sequencer ports carry the device in an alias",
       "system:midi_capture_1",
       "",
       {"alsa_pcm:Midi-Through/midi_capture_1"},
       "alsa_pcm:Midi-Through/midi_capture_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.full, c.pretty, c.aliases), c.shown) << c.what;
}

// BridgedFrom gives a text for the bridged port behind a name and its aliases, and two sides are
// one port when their texts are equal. Client numbers in the aliases must outweigh the names: the
// two Keys names differ only in the side, just like Midi Through's, yet client_24 and client_28
// make them two devices. Without aliases the same form of name is enough for a pair.
TEST(JackPortNames, BothSidesOfABridgedPortNameOnePortAndNothingElseDoes) {
  struct Side {
    std::string full;
    Aliases aliases;
  };
  struct Case {
    const char* what;
    Side source, destination;
    bool same;
  };
  const Case cases[] = {
      {"PipeWire: capture and playback of Midi Through",
       {kPwThroughIn, kPwThroughInAliases},
       {kPwThroughOut, kPwThroughOutAliases},
       true},
      {"PipeWire: two clients of the same name are told apart by their numbers",
       {"Midi-Bridge:Keys:(capture_0) Keys MIDI 1", {"alsa:seq:default:client_24:capture_0"}},
       {"Midi-Bridge:Keys:(playback_0) Keys MIDI 1", {"alsa:seq:default:client_28:playback_0"}},
       false},
      {"PipeWire: another port of the same client",
       {"Midi-Bridge:Virtual MIDI Card 1:(capture_0) VirMIDI 0-0",
        {"alsa:seq:default:client_16:capture_0"}},
       {"Midi-Bridge:Virtual MIDI Card 1:(playback_0) VirMIDI 0-1",
        {"alsa:seq:default:client_17:playback_0"}},
       false},
      {"PipeWire without aliases: the name says it", {kPwThroughIn, {}}, {kPwThroughOut, {}}, true},
      {"PipeWire's later form of the name",
       {"Midi-Bridge:Keys:Keys MIDI 1 (capture)", {}},
       {"Midi-Bridge:Keys:Keys MIDI 1 (playback)", {}},
       true},
      {"PipeWire 1.4: capture and playback of Midi Through",
       {kPw14ThroughIn, kPwThroughInAliases},
       {kPw14ThroughOut, kPwThroughOutAliases},
       true},
      {"PipeWire 1.4 without aliases: the name says it", {kPw14ThroughIn, {}},
       {kPw14ThroughOut, {}}, true},
      {"PipeWire 1.4 without aliases: another client",
       {"Midi-Bridge:Virtual Raw MIDI 0-0VirMIDI 0-0 (capture)", {}},
       {"Midi-Bridge:Virtual Raw MIDI 0-1VirMIDI 0-1 (playback)", {}},
       false},
      {"PipeWire 1.4 with the sequencer ports' numbers in the name",
       {"Midi-Bridge:[14:0] Midi Through Port-0 (capture)", {}},
       {"Midi-Bridge:[14:0] Midi Through Port-0 (playback)", {}},
       true},
      {"a2jmidid: capture and playback of Midi Through", {kA2jThroughIn, {}},
       {kA2jThroughOut, {}}, true},
      {"a2jmidid: another client",
       {kA2jThroughIn, {}},
       {"a2j:Virtual Raw MIDI 0-0 [16] (playback): VirMIDI 0-0", {}},
       false},
      {"a2jmidid on Debian 13: capture and playback of Midi Through", {kA2j13ThroughIn, {}},
       {kA2j13ThroughOut, {}}, true},
      {"a2jmidid on Debian 13: another port of the same client",
       {kA2j13ThroughIn, {}},
       {"a2j:Midi Through [14] (playback): [1] Midi Through Port-1", {}},
       false},
      {"a2jmidid on Debian 13: another client",
       {kA2j13ThroughIn, {}},
       {"a2j:Virtual Raw MIDI 0-0 [16] (playback): [0] VirMIDI 0-0", {}},
       false},
      {"jackd's own sequencer ports are numbered apart, not paired",
       {"system:midi_capture_1", {"alsa_pcm:Midi-Through/midi_capture_1"}},
       {"system:midi_playback_1", {"alsa_pcm:Midi-Through/midi_playback_1"}},
       false},
      {"ordinary clients", {"peer:source", {"peer:source"}}, {"peer:sink", {"peer:sink"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument says which side is wanted: true for a source, which must be a capture
    // port, false for a destination, which must be a playback port.
    const std::string in = BridgedFrom(c.source.full, c.source.aliases, true);
    const std::string out = BridgedFrom(c.destination.full, c.destination.aliases, false);
    // An empty text means no bridged port and must not count as a match: two ordinary ports that
    // both gave an empty text would otherwise compare equal and pass for a pair.
    EXPECT_EQ(!in.empty() && in == out, c.same) << in << " / " << out;
  }
}

TEST(JackPortNames, ABridgedPortOnTheWrongSideIsNoBridgedPort) {
  // A playback port offered as a source (or the other way round) is not half of a pair.
  EXPECT_EQ(BridgedFrom(kPwThroughOut, kPwThroughOutAliases, true), "");
  // Name and alias agree that this is a capture port, so asking for a destination must give the
  // empty text.
  EXPECT_EQ(BridgedFrom(kPwThroughIn, kPwThroughInAliases, false), "");
  EXPECT_EQ(BridgedFrom(kA2jThroughOut, {}, true), "");
  EXPECT_EQ(BridgedFrom(kA2j13ThroughOut, {}, true), "");
  // Without aliases, the (capture) at the end of the name is all there is to refuse it by.
  EXPECT_EQ(BridgedFrom(kPw14ThroughIn, {}, false), "");
  // Texts that only look a little like a bridge's.
  for (const char* name : {"x:(captured) y", "x:(capture", "(capture):y", "x:capture_0",
                           "alsa:seq:default:client_x:capture_0"})
    EXPECT_EQ(BridgedFrom(name, {name}, true), "") << name;
}

}  // namespace
}  // namespace varnok::jack_names
