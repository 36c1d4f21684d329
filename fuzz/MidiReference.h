#pragma once
// Slow, plain models of the relay for the fuzz targets to check against: what a MIDI input port
// delivers for a byte stream, and which messages the filter boxes drop. Written from the MIDI 1.0
// message tables and the filter rules, not from the engine's code, so that the two can disagree.

#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "ShortMessage.h"

namespace varnok::fuzz {

// Data bytes that follow each status in the MIDI 1.0 tables; 0 for the rest (real-time, Tune
// Request, the undefined F4 and F5, and SysEx, whose data is not part of any short message).
inline int ReferenceDataCount(uint8_t status) {
  switch (status >> 4) {
    case 0x8:  // Note Off
    case 0x9:  // Note On
    case 0xA:  // Poly Pressure
    case 0xB:  // Control Change
    case 0xE:  // Pitch Bend
      return 2;
    case 0xC:  // Program Change
    case 0xD:  // Channel Pressure
      return 1;
    default:
      break;
  }
  switch (status) {
    case 0xF1:  // MTC quarter frame
    case 0xF3:  // Song Select
      return 1;
    case 0xF2:  // Song Position
      return 2;
    default:
      return 0;
  }
}

// The byte stream reader of a MIDI input port, counted rather than stepped: every data byte
// belongs to the last status byte before it (real-time bytes do not count). A channel status
// completes a message with every n-th data byte after it (running status); a system common
// status completes exactly one; data after SysEx, F7, F4..F6, a finished system common message
// or no status at all is dropped. Real-time bytes are messages of their own wherever they come.
class ReferenceStream {
 public:
  template <class Emit>
  void Feed(uint8_t b, Emit&& emit) {
    if (b >= 0xF8) {
      emit(ShortMessage{b, 0, 0});
      return;
    }
    if (b & 0x80) {
      status_ = b;
      data_.clear();
      if (b == 0xF6 || b == 0xF4 || b == 0xF5) emit(ShortMessage{b, 0, 0});
      return;
    }
    if (status_ == 0 || status_ == 0xF0 || status_ == 0xF7 || status_ == 0xF4 || status_ == 0xF5 ||
        status_ == 0xF6)
      return;
    data_.push_back(b);
    const size_t n = static_cast<size_t>(ReferenceDataCount(status_));
    const bool channel_status = status_ < 0xF0;
    const bool complete = channel_status ? data_.size() % n == 0 : data_.size() == n;
    if (!complete) return;
    const size_t at = data_.size() - n;
    emit(ShortMessage{status_, data_[at], n > 1 ? data_[at + 1] : uint8_t{0}});
  }

 private:
  uint8_t status_ = 0;         // the last status byte seen, 0 before any
  std::vector<uint8_t> data_;  // every data byte since it
};

// The filter boxes' rules, with the box numbers of the window: chn1..chn16 are bits 8..23,
// filt1..filt8 bits 0..7 of the word; a set bit drops.
inline bool ReferenceDrops(uint32_t word, uint8_t status) {
  auto ticked = [&](int bit) { return ((word >> bit) & 1u) != 0; };
  const int channel_box = (status & 0x0F) + 1;
  if (status < 0xF0 && ticked(7 + channel_box)) return true;
  int kind_box = 0;
  if (status >= 0x80 && status <= 0x9F)
    kind_box = 1;  // Note
  else if (status >= 0xA0 && status <= 0xAF)
    kind_box = 2;  // Poly Pressure
  else if (status >= 0xB0 && status <= 0xBF)
    kind_box = 3;  // Controller
  else if (status >= 0xC0 && status <= 0xCF)
    kind_box = 4;  // Program Change
  else if (status >= 0xD0 && status <= 0xDF)
    kind_box = 5;  // Aftertouch
  else if (status >= 0xE0 && status <= 0xEF)
    kind_box = 6;  // Pitch Bend
  else if (status >= 0xF0)
    kind_box = 8;  // System commands
  return kind_box != 0 && ticked(kind_box - 1);
}

// What the relay has sounded, from the rules for endings: a Note On (velocity above 0) sounds
// its key on its channel, a Note Off or Note On with velocity 0 ends it, CC 64 at 64 or above
// holds the pedal and below 64 lifts it, CC 120 and 123 end every note of the channel, CC 121
// lifts the pedal, System Reset ends everything. An ending of something sounded passes the
// filter whatever its boxes say; a release ends all that is still down.
class ReferenceTracker {
 public:
  static bool EndsNote(const ShortMessage& m) {
    return (m.status >> 4) == 0x8 || ((m.status >> 4) == 0x9 && m.data2 == 0);
  }

  bool Releases(const ShortMessage& m) const {
    const int ch = m.status & 0x0F;
    if (m.status < 0x80) return false;
    if (EndsNote(m)) return m.data1 < 128 && sounding_[ch][m.data1];
    return (m.status >> 4) == 0xB && m.data1 == 64 && m.data2 < 64 && pedal_[ch];
  }

  void Sent(const ShortMessage& m) {
    const int ch = m.status & 0x0F;
    if (m.status == 0xFF) *this = ReferenceTracker{};
    if (m.status < 0x80 || m.status >= 0xF0) return;
    if (((m.status >> 4) == 0x8 || (m.status >> 4) == 0x9) && m.data1 < 128)
      sounding_[ch][m.data1] = !EndsNote(m);
    if ((m.status >> 4) != 0xB) return;
    if (m.data1 == 64) pedal_[ch] = m.data2 >= 64;
    if (m.data1 == 120 || m.data1 == 123)
      for (bool& key : sounding_[ch]) key = false;
    if (m.data1 == 121) pedal_[ch] = false;
  }

  // The messages a release sends, channel by channel: a Note Off (velocity 64) for each key
  // still sounding, lowest first, then CC 64 = 0 if the pedal is down. ok(m) says whether the
  // output took it; what it refused stays down.
  template <class Ok>
  bool Release(Ok&& ok) {
    bool all = true;
    for (int ch = 0; ch < 16; ++ch) {
      for (int key = 0; key < 128; ++key) {
        if (!sounding_[ch][key]) continue;
        const ShortMessage off{static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(key), 0x40};
        if (ok(off))
          sounding_[ch][key] = false;
        else
          all = false;
      }
      if (!pedal_[ch]) continue;
      if (ok(ShortMessage{static_cast<uint8_t>(0xB0 | ch), 64, 0}))
        pedal_[ch] = false;
      else
        all = false;
    }
    return all;
  }
  void Clear() { *this = ReferenceTracker{}; }

 private:
  bool sounding_[16][128] = {};
  bool pedal_[16] = {};
};

// What every message handed to the output must satisfy, whatever came in. From a byte stream no
// SysEx status can pass either; a packed message is the platform's short message, for which the
// filter rules let "System commands" govern every status from 0xF0 up.
inline void CheckPassed(const ShortMessage& m, bool from_bytes) {
  Check(m.status != 0xFE, "Active Sensing passed");
  if (from_bytes) Check(m.status != 0xF0 && m.status != 0xF7, "SysEx passed");
}

}  // namespace varnok::fuzz
