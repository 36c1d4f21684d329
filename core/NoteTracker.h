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
  static constexpr uint8_t kSustain = 64;

  // A message that ends something this relay sounded.
  bool Releases(const ShortMessage& m) const noexcept {
    const int ch = m.status & 0x0F;
    if (IsNoteOff(m)) return Sounding(ch, m.data1);
    if ((m.status & 0xF0) == 0xB0 && m.data1 == kSustain && m.data2 < 64) return pedal_ & (1u << ch);
    return false;
  }

  // Records a message that was sent to the output.
  void Sent(const ShortMessage& m) noexcept {
    const int ch = m.status & 0x0F;
    switch (m.status & 0xF0) {
      case 0x80:
      case 0x90:
        if (m.data1 < 128) SetNote(ch, m.data1, !IsNoteOff(m));
        break;
      case 0xB0:
        if (m.data1 == kSustain) {
          if (m.data2 >= 64)
            pedal_ |= 1u << ch;
          else
            pedal_ &= ~(1u << ch);
        } else if (m.data1 == 120 || m.data1 == 123) {  // All Sound Off, All Notes Off
          notes_[ch][0] = notes_[ch][1] = 0;
        } else if (m.data1 == 121) {  // Reset All Controllers lifts the pedal
          pedal_ &= ~(1u << ch);
        }
        break;
      case 0xF0:
        if (m.status == 0xFF) Clear();  // System Reset
        break;
      default:
        break;
    }
  }

  bool Empty() const noexcept {
    if (pedal_) return false;
    for (const auto& ch : notes_)
      if (ch[0] | ch[1]) return false;
    return true;
  }

  // Sends a Note Off for every held note and CC 64 = 0 for every pedal down, forgetting each one
  // that the output took. False if the output refused some; they stay for the next try.
  template <class Send>
  bool ReleaseAll(Send&& send) noexcept {
    bool all = true;
    for (int ch = 0; ch < 16; ++ch) {
      for (int half = 0; half < 2; ++half) {
        uint64_t bits = notes_[ch][half];
        while (bits) {
          const int bit = __builtin_ctzll(bits);
          bits &= bits - 1;
          const auto key = static_cast<uint8_t>(half * 64 + bit);
          if (send(ShortMessage{static_cast<uint8_t>(0x80 | ch), key, 0x40}))
            SetNote(ch, key, false);
          else
            all = false;
        }
      }
      if (pedal_ & (1u << ch)) {
        if (send(ShortMessage{static_cast<uint8_t>(0xB0 | ch), kSustain, 0}))
          pedal_ &= ~(1u << ch);
        else
          all = false;
      }
    }
    return all;
  }

  void Clear() noexcept { *this = NoteTracker{}; }

 private:
  static bool IsNoteOff(const ShortMessage& m) noexcept {
    return (m.status & 0xF0) == 0x80 || ((m.status & 0xF0) == 0x90 && m.data2 == 0);
  }
  bool Sounding(int ch, uint8_t key) const noexcept {
    return key < 128 && (notes_[ch][key >> 6] >> (key & 63)) & 1u;
  }
  void SetNote(int ch, uint8_t key, bool on) noexcept {
    const uint64_t bit = uint64_t{1} << (key & 63);
    if (on)
      notes_[ch][key >> 6] |= bit;
    else
      notes_[ch][key >> 6] &= ~bit;
  }

  uint64_t notes_[16][2] = {};
  uint32_t pedal_ = 0;
};

}  // namespace varnok
