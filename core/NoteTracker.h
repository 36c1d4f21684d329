#pragma once
// What the relay has sounded on its output: held notes per channel and key, and the sustain
// pedal per channel. Relay path only: plain fixed-size state, no allocation, no lock.
//
// A Note Off for a note it sounded, or a pedal release on a channel whose pedal it pressed, passes
// even when its channel or kind is filtered by now; before the output closes, the relay releases
// whatever is still down. Nothing else is ever sent on its own account.

#include <cstdint>

#include "ShortMessage.h"

namespace varnok {

class NoteTracker {
 public:
  // A message that ends something this relay sounded.
  [[gnu::always_inline]] bool Releases(const ShortMessage& m) const noexcept {
    const int ch = m.status & midi::kChannelBits;
    if (IsNoteOff(m)) return Sounding(ch, m.data1);
    if ((m.status & midi::kStatusKind) == midi::kControlChange && m.data1 == midi::kSustainPedal &&
        m.data2 < midi::kPedalDown)
      return pedal_ & (1u << ch);
    return false;
  }

  // Records a message that was sent to the output.
  [[gnu::always_inline]] void Sent(const ShortMessage& m) noexcept {
    const int ch = m.status & midi::kChannelBits;
    switch (m.status & midi::kStatusKind) {
      case midi::kNoteOff:
      case midi::kNoteOn:  // Note On with velocity 0 is a Note Off
        if (m.data1 < midi::kKeys)
          SetNote(ch, m.data1, (m.status & kNoteOnBit) != 0 && m.data2 != 0);
        break;
      case midi::kControlChange:
        if (m.data1 == midi::kSustainPedal) {
          if (m.data2 >= midi::kPedalDown)
            pedal_ |= 1u << ch;
          else
            pedal_ &= ~(1u << ch);
        } else if (m.data1 == midi::kAllSoundOff || m.data1 == midi::kAllNotesOff) {
          notes_[ch][0] = notes_[ch][1] = 0;
        } else if (m.data1 == midi::kResetAllControllers) {  // lifts the pedal
          pedal_ &= ~(1u << ch);
        }
        break;
      case midi::kSystem:
        if (m.status == midi::kSystemReset) Clear();
        break;
      default:
        break;
    }
  }

  // Sends a Note Off for every held note and CC 64 = 0 for every pedal down, forgetting each one
  // that the output took. False if the output refused some; they stay for the next try.
  template <class Send>
  bool ReleaseAll(Send&& send) noexcept {
    bool all = true;
    for (int ch = 0; ch < midi::kChannels; ++ch) {
      for (int half = 0; half < 2; ++half) {
        uint64_t bits = notes_[ch][half];
        while (bits) {
          const int bit = __builtin_ctzll(bits);
          bits &= bits - 1;
          const auto key = static_cast<uint8_t>(half * kKeysPerWord + bit);
          if (send(ShortMessage{static_cast<uint8_t>(midi::kNoteOff | ch), key,
                                midi::kReleaseVelocity}))
            SetNote(ch, key, false);
          else
            all = false;
        }
      }
      if (pedal_ & (1u << ch)) {
        if (send(ShortMessage{static_cast<uint8_t>(midi::kControlChange | ch), midi::kSustainPedal,
                              0}))
          pedal_ &= ~(1u << ch);
        else
          all = false;
      }
    }
    return all;
  }

  void Clear() noexcept { *this = NoteTracker{}; }

 private:
  static constexpr int kKeysPerWord = 64;  // the keys of a channel in two 64-bit words
  static constexpr uint8_t kNoteOnBit = midi::kNoteOn ^ midi::kNoteOff;

  static bool IsNoteOff(const ShortMessage& m) noexcept {
    const int kind = m.status & midi::kStatusKind;
    return kind == midi::kNoteOff || (kind == midi::kNoteOn && m.data2 == 0);
  }
  bool Sounding(int ch, uint8_t key) const noexcept {
    return key < midi::kKeys && (notes_[ch][key / kKeysPerWord] >> (key % kKeysPerWord)) & 1u;
  }
  void SetNote(int ch, uint8_t key, bool on) noexcept {
    const uint64_t bit = uint64_t{1} << (key % kKeysPerWord);
    if (on)
      notes_[ch][key / kKeysPerWord] |= bit;
    else
      notes_[ch][key / kKeysPerWord] &= ~bit;
  }

  uint64_t notes_[midi::kChannels][2] = {};
  uint32_t pedal_ = 0;  // a bit per channel
};

}  // namespace varnok
