#pragma once
// What the relay has sounded on its output: held notes per channel and key, and the sustain
// pedal per channel. Relay path only: plain fixed-size state, no allocation, no lock.
//
// A Note Off for a note it sounded, or a pedal release on a channel whose pedal it pressed, passes
// even when its channel or kind is filtered by now; before the output closes, the relay releases
// whatever is still down. Nothing else is ever sent on its own account.
//
// It looks at every message the relay sends, so each look is a table lookup or two: the status
// says whether the message can concern the tracker at all, a controller's number whether it is
// one of the four that do. A held note is one byte, set or cleared with a single store.

#include <array>
#include <cstdint>
#include <cstring>

#include "ShortMessage.h"
#include "StatusFacts.h"

namespace varnok {

class NoteTracker {
 public:
  // A message that ends something this relay sounded.
  [[gnu::always_inline]] bool Releases(const ShortMessage& m) const noexcept {
    const TrackerRole role = kStatusFacts[m.status].role;
    if (role == TrackerRole::kNote)  // a Note Off, or a Note On with velocity 0, of a held note
      return ((m.status & kNoteOnBit) == 0 || m.data2 == 0) && m.data1 < midi::kKeys &&
             Held(m) != 0;
    if (role == TrackerRole::kControl)
      return m.data1 == midi::kSustainPedal && m.data2 < midi::kPedalDown &&
             (pedal_ & ChannelBit(m)) != 0;
    return false;
  }

  // Records a message that was sent to the output. Notes first: most of what a thru sends.
  [[gnu::always_inline]] void Sent(const ShortMessage& m) noexcept {
    const TrackerRole role = kStatusFacts[m.status].role;
    if (role == TrackerRole::kNote) {
      // Held while a Note On with a velocity is the last word on the key. A key byte of 128 or
      // more gets its own byte too, but nothing reads those.
      Held(m) = (m.status & kNoteOnBit) != 0 ? m.data2 : 0;
    } else if (role == TrackerRole::kControl) {
      if (kControlRoles[m.data1] != ControlRole::kNone) Control(m);
    } else if (role == TrackerRole::kReset) {
      Clear();
    }
  }

  // Sends a Note Off for every held note and CC 64 = 0 for every pedal down, channel by channel,
  // forgetting each one that the output took. False if the output refused some; they stay for
  // the next try.
  template <class Send>
  bool ReleaseAll(Send&& send) noexcept {
    bool all = true;
    for (int ch = 0; ch < midi::kChannels; ++ch) {
      for (int key = 0; key < midi::kKeys; key += kKeysPerWord) {
        if (!AnyHeld(ch, key)) continue;  // most of the keyboard is up
        for (int k = key; k < key + kKeysPerWord; ++k) {
          if (!notes_[ch][k]) continue;
          if (send(ShortMessage{static_cast<uint8_t>(midi::kNoteOff | ch), static_cast<uint8_t>(k),
                                midi::kReleaseVelocity}))
            notes_[ch][k] = 0;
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

  // In place: it runs on the relay path too (System Reset), where a 4 KiB temporary has no place.
  void Clear() noexcept {
    std::memset(notes_, 0, sizeof notes_);
    pedal_ = 0;
  }

 private:
  enum class ControlRole : uint8_t { kNone, kPedal, kNotesOff, kResetControllers };
  static constexpr int kKeysPerWord = 8;  // keys looked at together by ReleaseAll
  static constexpr uint8_t kNoteOnBit = midi::kNoteOn ^ midi::kNoteOff;

  // The controllers that concern the tracker, by number (a whole byte, so any data byte indexes).
  static constexpr std::array<ControlRole, 256> kControlRoles = [] {
    std::array<ControlRole, 256> roles{};
    roles[midi::kSustainPedal] = ControlRole::kPedal;
    roles[midi::kAllSoundOff] = ControlRole::kNotesOff;
    roles[midi::kAllNotesOff] = ControlRole::kNotesOff;
    roles[midi::kResetAllControllers] = ControlRole::kResetControllers;  // lifts the pedal
    return roles;
  }();

  static uint32_t ChannelBit(const ShortMessage& m) noexcept {
    return 1u << (m.status & midi::kChannelBits);
  }
  // The byte of the note's channel and key.
  uint8_t& Held(const ShortMessage& m) noexcept {
    return notes_[m.status & midi::kChannelBits][m.data1];
  }
  uint8_t Held(const ShortMessage& m) const noexcept {
    return notes_[m.status & midi::kChannelBits][m.data1];
  }

  void Control(const ShortMessage& m) noexcept {
    switch (kControlRoles[m.data1]) {
      case ControlRole::kPedal:
        if (m.data2 >= midi::kPedalDown)
          pedal_ |= ChannelBit(m);
        else
          pedal_ &= ~ChannelBit(m);
        break;
      case ControlRole::kNotesOff:
        std::memset(notes_[m.status & midi::kChannelBits], 0, sizeof notes_[0]);
        break;
      case ControlRole::kResetControllers:
        pedal_ &= ~ChannelBit(m);
        break;
      case ControlRole::kNone:
        break;
    }
  }
  bool AnyHeld(int ch, int key) const noexcept {
    uint64_t word;
    std::memcpy(&word, &notes_[ch][key], sizeof word);
    return word != 0;
  }

  // Not 0 while the key is held: a row for every value of the key byte, so that Sent need not
  // test it; only keys below kKeys are ever read.
  uint8_t notes_[midi::kChannels][256] = {};
  uint32_t pedal_ = 0;  // a bit per channel
};

}  // namespace varnok
