#pragma once
// The 24 filter boxes as one word, in the preset word's layout: bit 7 + n is channel box n
// (1..16), bit n - 1 is kind box n (1..8). A set bit means "ticked": that channel or kind drops.
// The GUI writes it, the relay reads it for every message; one atomic word, no lock.

#include <atomic>
#include <cstdint>

namespace varnok {

constexpr int kChannelCount = 16;
constexpr int kKindCount = 8;

constexpr uint32_t ChannelBit(int channel /*1..16*/) noexcept {
  return uint32_t{1} << (7 + channel);
}
constexpr uint32_t KindBit(int kind /*1..8*/) noexcept { return uint32_t{1} << (kind - 1); }
constexpr uint32_t kChannelMask = 0x00FFFF00u;
constexpr uint32_t kKindMask = 0x000000FFu;
constexpr uint32_t kFilterWordMask = kChannelMask | kKindMask;  // the 24 boxes

// Kind boxes by number, as the window names them filt1..filt8.
enum Kind : int {
  kNote = 1,
  kPolyPressure = 2,
  kController = 3,
  kProgramChange = 4,
  kAftertouch = 5,
  kPitchBend = 6,
  kSystemExclusive = 7,  // shown, stored and packed, never read by the relay
  kSystemCommands = 8,
};

// The kind boxes' captions, as the window shows them and a status line names them.
constexpr const char* KindName(int kind /*1..8*/) noexcept {
  constexpr const char* kNames[kKindCount] = {
      "Note",       "Poly Pressure", "Controller",       "Program Change",
      "Aftertouch", "Pitch Bend",    "System exclusive", "System commands"};
  return kind >= 1 && kind <= kKindCount ? kNames[kind - 1] : "";
}

// A bit beside the 24 boxes that the stored word always has, for what the relay drops whatever
// the boxes say (Active Sensing): then one test per message covers both.
constexpr uint32_t kAlwaysDropBit = 0x80000000u;

class FilterFlags {
 public:
  uint32_t Word() const noexcept { return DropWord() & ~kAlwaysDropBit; }
  // The word with kAlwaysDropBit, for the relay's test.
  uint32_t DropWord() const noexcept { return word_.load(std::memory_order_acquire); }
  void SetWord(uint32_t w) noexcept {
    word_.store((w & kFilterWordMask) | kAlwaysDropBit, std::memory_order_release);
  }

  bool Channel(int channel) const noexcept { return (Word() & ChannelBit(channel)) != 0; }
  bool Kind(int kind) const noexcept { return (Word() & KindBit(kind)) != 0; }
  void SetChannel(int channel, bool ticked) noexcept { Set(ChannelBit(channel), ticked); }
  void SetKind(int kind, bool ticked) noexcept { Set(KindBit(kind), ticked); }
  // One box's bit (ChannelBit, KindBit), ticked or not.
  void Set(uint32_t bit, bool on) noexcept {
    if (on)
      word_.fetch_or(bit, std::memory_order_acq_rel);
    else
      word_.fetch_and(~bit, std::memory_order_acq_rel);
  }

 private:
  std::atomic<uint32_t> word_{kAlwaysDropBit};
};

// The program-wide channel table: entry i (0..15) is MIDI channel i + 1, true = dropped.
// It is a view of the channel bits of a FilterFlags word, so the relay and the table agree.
class ChannelTable {
 public:
  explicit ChannelTable(FilterFlags& flags) noexcept : flags_(&flags) {}
  bool operator[](int entry) const noexcept { return flags_->Channel(entry + 1); }
  void Set(int entry, bool filtered) noexcept {
    if (entry >= 0 && entry < kChannelCount) flags_->SetChannel(entry + 1, filtered);
  }

 private:
  FilterFlags* flags_;
};

}  // namespace varnok
