#pragma once
// A MIDI short message: status and up to two data bytes, in the packed 32-bit form
// (status in bits 0-7, first data byte in 8-15, second in 16-23, bits 24-31 zero when sent).

#include <cstddef>
#include <cstdint>

namespace varnok {

// The numbers of MIDI that the relay acts on.
namespace midi {
inline constexpr uint8_t kStatusKind = 0xF0;  // a channel status's kind; the system statuses
inline constexpr uint8_t kChannelBits = 0x0F;
inline constexpr int kChannels = 16;
inline constexpr int kKeys = 128;
inline constexpr uint8_t kNoteOff = 0x80;
inline constexpr uint8_t kNoteOn = 0x90;
inline constexpr uint8_t kControlChange = 0xB0;
inline constexpr uint8_t kSystem = 0xF0;  // the kind of every system status
inline constexpr uint8_t kActiveSensing = 0xFE;
inline constexpr uint8_t kSystemReset = 0xFF;
inline constexpr uint8_t kReleaseVelocity = 0x40;  // of the Note Offs the relay sends itself
// Controllers.
inline constexpr uint8_t kSustainPedal = 64;
inline constexpr uint8_t kPedalDown = 64;  // values from here up hold the pedal down
inline constexpr uint8_t kAllSoundOff = 120;
inline constexpr uint8_t kResetAllControllers = 121;
inline constexpr uint8_t kAllNotesOff = 123;
}  // namespace midi

constexpr uint32_t PackShortMessage(uint8_t status, uint8_t data1, uint8_t data2) noexcept {
  return uint32_t{status} | (uint32_t{data1} << 8) | (uint32_t{data2} << 16);
}

// Number of data bytes that follow a status byte in a MIDI byte stream.
// Data bytes (below 0x80) in the status position count as carrying two, like a packed message.
constexpr int DataBytesFor(uint8_t status) noexcept {
  if (status < 0x80) return 2;
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;  // Cx, Dx take one
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

struct ShortMessage {
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;

  constexpr uint32_t Packed() const noexcept { return PackShortMessage(status, data1, data2); }
  // How many bytes the message occupies on a byte-stream system (JACK, ALSA's encoder).
  constexpr std::size_t Length() const noexcept {
    return 1 + static_cast<std::size_t>(DataBytesFor(status));
  }
  constexpr bool operator==(const ShortMessage&) const noexcept = default;

  static constexpr ShortMessage FromPacked(uint32_t packed) noexcept {
    return {static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>((packed >> 8) & 0xFF),
            static_cast<uint8_t>((packed >> 16) & 0xFF)};
  }
};

}  // namespace varnok
