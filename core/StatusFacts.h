#pragma once
// What the relay path asks of a status byte, in one table: the filter bits that drop a message
// with it, the length of a whole message it starts, and what it can do to the note tracker. One
// lookup a message serves the byte reader, the filter and the tracker alike.

#include <array>
#include <cstdint>

#include "FilterFlags.h"
#include "ShortMessage.h"

namespace varnok {

// The kind box (1..8) whose range holds this status, or 0 for a status below 0x80.
constexpr int KindForStatus(uint8_t status) noexcept {
  if (status < 0x80) return 0;
  if (status < 0xA0) return kNote;
  if (status < 0xB0) return kPolyPressure;
  if (status < 0xC0) return kController;
  if (status < 0xD0) return kProgramChange;
  if (status < 0xE0) return kAftertouch;
  if (status < 0xF0) return kPitchBend;
  return kSystemCommands;
}

// What a message with this status can do to the note tracker: Note Off and Note On hold or end
// a note, a controller may move the pedal or end notes, System Reset ends everything.
enum class TrackerRole : uint8_t { kNone, kNote, kControl, kReset };

struct StatusFacts {
  // Its kind box's bit and, below 0xF0, its channel box's bit; kAlwaysDropBit for Active
  // Sensing, which the relay never passes on.
  uint32_t drop_bits = 0;
  // How many bytes a message that starts with it has when one event holds it whole: 1 + its
  // data bytes for a channel status, 1 for a real-time byte, 0 for any other byte (a data byte,
  // SysEx framing, a system common message), which the byte reader takes byte by byte.
  uint8_t whole_length = 0;
  TrackerRole role = TrackerRole::kNone;
};

inline constexpr std::array<StatusFacts, 256> kStatusFacts = [] {
  std::array<StatusFacts, 256> facts{};
  for (int s = 0; s < 256; ++s) {
    const auto status = static_cast<uint8_t>(s);
    StatusFacts& f = facts[s];
    const int kind = KindForStatus(status);
    f.drop_bits = (kind != 0 ? KindBit(kind) : 0) | (s < 0xF0 ? ChannelBit((s & 0x0F) + 1) : 0);
    if (s >= 0x80 && s < 0xF0) f.whole_length = static_cast<uint8_t>(1 + DataBytesFor(status));
    if (s >= 0xF8) f.whole_length = 1;
    if (s >= midi::kNoteOff && s < midi::kNoteOn + midi::kChannels) f.role = TrackerRole::kNote;
    if ((s & midi::kStatusKind) == midi::kControlChange) f.role = TrackerRole::kControl;
  }
  facts[midi::kActiveSensing].drop_bits |= kAlwaysDropBit;
  facts[midi::kSystemReset].role = TrackerRole::kReset;
  return facts;
}();

}  // namespace varnok
