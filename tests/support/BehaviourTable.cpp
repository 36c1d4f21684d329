#include "BehaviourTable.h"

#include <algorithm>
#include <optional>
#include <string>

#include "PortLookup.h"

namespace varnok::test {

std::optional<Bytes> MarkerFor(uint32_t flags) {
  if (!(flags & KindBit(kSystemCommands))) return Bytes{0xF6};  // Tune Request
  for (int ch = 1; ch <= 16; ++ch) {
    if (flags & ChannelBit(ch)) continue;
    const auto c = static_cast<uint8_t>(ch - 1);
    if (!(flags & KindBit(kProgramChange))) return Bytes{static_cast<uint8_t>(0xC0 | c), 0x7F};
    if (!(flags & KindBit(kAftertouch))) return Bytes{static_cast<uint8_t>(0xD0 | c), 0x7F};
  }
  return std::nullopt;
}

bool ListsShowPeer(ThruSession& ports, TestPeer& peer) {
  return PumpUntil(
      ports,
      [&] {
        NullList in, out;
        ports.FillPortLists(in, out);
        return IndexOfPort(ports.Listed(Direction::kIn), peer.SourceName()) >= 0 &&
               IndexOfPort(ports.Listed(Direction::kOut), peer.SinkName()) >= 0;
      },
      std::chrono::seconds(5));
}

bool OpenBetween(ThruSession& ports, TestPeer& peer) {
  if (!ListsShowPeer(ports, peer)) return false;
  const int src = IndexOfPort(ports.Listed(Direction::kIn), peer.SourceName());
  const int dst = IndexOfPort(ports.Listed(Direction::kOut), peer.SinkName());
  if (src < 0 || dst < 0 || !ports.Open(Direction::kIn, src)) return false;
  if (ports.Open(Direction::kOut, dst) && peer.WaitConnected(std::chrono::seconds(5))) return true;
  ports.Close(Direction::kIn);
  ports.Close(Direction::kOut);
  return false;
}

std::vector<Bytes> RunThrough(ThruSession& ports, TestPeer& peer, uint32_t flags,
                              const std::vector<Bytes>& in, std::size_t expected) {
  using namespace std::chrono_literals;
  ports.Flags().SetWord(flags);
  const auto marker = MarkerFor(flags);
  std::vector<Bytes> events = in;
  if (marker) events.push_back(*marker);
  peer.Send(events);
  std::vector<Bytes> got;
  // Ends at the marker, at once on a quiet machine; the bound is for a machine so loaded that
  // the server's cycles come seconds apart (seen on 2 cores beside 8 other test programs).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& m : peer.Take(expected + 1, 200ms)) got.push_back(std::move(m));
    if (marker ? std::find(got.begin(), got.end(), *marker) != got.end() : got.size() >= expected)
      break;
  }
  if (marker) {
    auto it = std::find(got.begin(), got.end(), *marker);
    if (it != got.end()) got.erase(it);
    else got.push_back({0xDE, 0xAD});  // the marker never came: shows up as a mismatch
  }
  ports.Flags().SetWord(0);
  return got;
}

const std::vector<Bytes>& ExpectedOut(const BehaviourCase& c, Carriage carriage) {
  return carriage == Carriage::kThroughUmp && c.through_ump ? c.through_ump->out : c.out;
}

// PipeWire's libjack from 1.3.81 on turns each event written to a MIDI port into UMP packets
// (spa_ump_from_midi, spa/include/spa/control/ump-utils.h) and each packet back into one event
// at the reading port (spa_ump_to_midi). Its reader takes a status and as many bytes after it
// as that message has, each with its top bit cleared, whatever they are; it ends the event at a
// byte that is no status where a message should start (no running status); and in SysEx it
// takes every byte up to the last as data, top bit cleared too. The events that come out are
// well-formed, so nothing on the reading side can tell them from events sent so: the relay
// passes what arrives, as it does for any other source.
const std::vector<BehaviourCase>& BehaviourCases() {
  const uint32_t none = 0;
  static const std::vector<BehaviourCase> cases = {
      {"note_on_passes_unchanged", none, {{0x90, 0x3C, 0x64}}, {{0x90, 0x3C, 0x64}}},
      {"note_on_velocity_0_stays", none, {{0x90, 0x3C, 0x00}}, {{0x90, 0x3C, 0x00}}},
      {"every_kind_passes_when_nothing_ticked", none,
       {{0x80, 0x3C, 0x40}, {0xA1, 0x3C, 0x10}, {0xB2, 0x07, 0x64}, {0xC3, 0x05}, {0xD4, 0x20},
        {0xE5, 0x00, 0x40}, {0xF8}, {0xFA}, {0xF2, 0x10, 0x20}, {0xF3, 0x02}},
       {{0x80, 0x3C, 0x40}, {0xA1, 0x3C, 0x10}, {0xB2, 0x07, 0x64}, {0xC3, 0x05}, {0xD4, 0x20},
        {0xE5, 0x00, 0x40}, {0xF8}, {0xFA}, {0xF2, 0x10, 0x20}, {0xF3, 0x02}}},
      {"active_sensing_never_passes", none, {{0xFE}, {0xF8}, {0xFE}}, {{0xF8}}},
      {"clock_dropped_by_system_commands", KindBit(kSystemCommands), {{0xF8}, {0x90, 0x3C, 0x64}, {0xFC}},
       {{0x90, 0x3C, 0x64}}},
      {"channel_10_ticked", ChannelBit(10),
       {{0x89, 0x3C, 0x40}, {0x99, 0x3C, 0x64}, {0xB9, 0x07, 0x10}, {0xE9, 0x00, 0x40}, {0x98, 0x3C, 0x64},
        {0xF8}},
       {{0x98, 0x3C, 0x64}, {0xF8}}},
      {"controller_ticked", KindBit(kController),
       {{0xB0, 0x07, 0x10}, {0xBF, 0x0A, 0x40}, {0xC0, 0x01}},
       {{0xC0, 0x01}}},
      {"sysex_never_passes", none, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0x90, 0x3C, 0x64}},
       {{0x90, 0x3C, 0x64}}},
      {"sysex_with_box_7_ticked_or_not", KindBit(kSystemExclusive), {{0xF0, 0x01, 0x02, 0xF7}, {0xF8}}, {{0xF8}}},
      {"realtime_inside_sysex_follows_its_own_rule", none, {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {{0xF8}},
       BehaviourCase::Changed{{{0xF0, 0x01, 0x78, 0x02, 0xF7}}, {},
                              "PipeWire reads the Clock as SysEx data, 78, and SysEx never passes"}},
      {"realtime_inside_sysex_dropped_by_system_commands", KindBit(kSystemCommands) | KindBit(kProgramChange),
       {{0xF0, 0x01, 0xF8, 0x02, 0xF7}, {0xD0, 0x05}}, {{0xD0, 0x05}}},
      {"realtime_inside_a_message", none, {{0x90, 0xF8, 0x3C, 0x64}}, {{0xF8}, {0x90, 0x3C, 0x64}},
       BehaviourCase::Changed{{{0x90, 0x78, 0x3C}}, {{0x90, 0x78, 0x3C}},
                              "PipeWire reads the Clock as the note number, 78, and drops the "
                              "velocity byte left over: a Note On like any other reaches us"}},
      {"running_status_from_a_raw_source", none, {{0x90, 0x3C, 0x64, 0x3E, 0x64}},
       {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}},
       BehaviourCase::Changed{{{0x90, 0x3C, 0x64}}, {{0x90, 0x3C, 0x64}},
                              "PipeWire ends the event at the second note's first byte, which "
                              "is no status: that note never reaches us"}},
      // An F7 opening an event does not open a SysEx; PipeWire 1.4 drops it and hands the
      // data over as the rest of a SysEx, with no status: never notes of the running status.
      {"sysex_continued_after_a_note", none,
       {{0x90, 0x3C, 0x64}, {0xF7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF7}},
       {{0x90, 0x3C, 0x64}},
       BehaviourCase::Changed{{{0x90, 0x3C, 0x64}, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {0x07, 0xF7}},
                              {{0x90, 0x3C, 0x64}},
                              "PipeWire hands the SysEx over in pieces without the F7 or any "
                              "status; the relay reads them as SysEx all the same"}},
      {"lone_data_bytes_dropped", none, {{0x3C, 0x64}, {0x01}}, {}},
      {"cut_off_message_dropped", none, {{0x90, 0x3C}, {0xB0}}, {}},
      {"order_is_kept", none,
       {{0x90, 0x30, 0x01}, {0x90, 0x31, 0x02}, {0xF8}, {0x90, 0x32, 0x03}, {0xC1, 0x04}, {0x90, 0x33, 0x05}},
       {{0x90, 0x30, 0x01}, {0x90, 0x31, 0x02}, {0xF8}, {0x90, 0x32, 0x03}, {0xC1, 0x04}, {0x90, 0x33, 0x05}}},
  };
  return cases;
}

}  // namespace varnok::test
