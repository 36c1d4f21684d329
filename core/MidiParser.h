#pragma once
// Turns a raw MIDI byte stream into short messages, the way a MIDI input port would:
// running status, real-time bytes (0xF8-0xFF) anywhere, SysEx skipped whole, stray data
// bytes and cut-off messages dropped. Real-time safe: fixed state, no allocation.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ShortMessage.h"
#include "StatusFacts.h"

namespace varnok {

class MidiParser {
 public:
  void Reset() noexcept { *this = MidiParser{}; }

  // Feeds bytes; calls emit(const ShortMessage&) for each complete message, in order.
  template <class Emit>
  void Feed(const uint8_t* data, std::size_t size, Emit&& emit) noexcept {
    for (std::size_t i = 0; i < size; ++i) FeedByte(data[i], emit);
  }

  // A whole channel message (status and all its data bytes) or one real-time byte, as one
  // event of a message-based system (JACK) usually holds: true with that message in `whole`,
  // the parser left as Feed would leave it. False for anything else, which goes to Feed.
  bool TakeWhole(const uint8_t* data, std::size_t size, ShortMessage& whole) noexcept {
    uint8_t data1 = 0, data2 = 0;
    if (size == 3) {  // most of what a thru relays: notes and controllers
      data1 = data[1];
      data2 = data[2];
    } else if (size == 2) {
      data1 = data[1];
    } else if (size != 1) {
      return false;
    }
    const uint8_t status = data[0];
    if (size != kStatusFacts[status].whole_length) return false;
    if (size == 1) {  // real-time: touches no other state
      whole = {status, 0, 0};
      return true;
    }
    if (((data1 | data2) & 0x80) != 0) return false;
    SetState(State{status, 0, 0, false});  // the running status the bytes would set, nothing pending
    whole = {status, data1, data2};
    return true;
  }

  // The bytes that follow are SysEx data, whatever came before: for a source that hands over a
  // SysEx in pieces without marking the later ones, even when their start never came.
  void EnterSysEx() noexcept { SetState(State{0, 0, 0, true}); }

  bool InSysEx() const noexcept { return state_.in_sysex; }

 private:
  template <class Emit>
  void FeedByte(uint8_t b, Emit& emit) noexcept {
    if (b >= 0xF8) {  // real-time: passes through without touching any other state
      emit(ShortMessage{b, 0, 0});
      return;
    }
    if (b >= 0x80) {
      state_.in_sysex = (b == 0xF0);
      state_.count = 0;
      if (b >= 0xF0) {  // system common and SysEx framing cancel running status
        state_.status = 0;
        state_.pending_common = 0;  // and any system common message still waiting for its data
        if (b == 0xF0 || b == 0xF7) return;  // SysEx data never becomes a short message
        if (DataBytesFor(b) == 0) {
          emit(ShortMessage{b, 0, 0});
          return;
        }
        state_.pending_common = b;
        return;
      }
      state_.status = b;
      state_.pending_common = 0;
      return;
    }
    // a data byte
    if (state_.in_sysex) return;
    const uint8_t status = state_.pending_common ? state_.pending_common : state_.status;
    if (status == 0) return;  // no status to attach it to: a stray byte
    data_[state_.count++] = b;
    if (state_.count < DataBytesFor(status)) return;
    emit(ShortMessage{status, data_[0], state_.count > 1 ? data_[1] : uint8_t{0}});
    state_.count = 0;
    state_.pending_common = 0;  // system common messages have no running status
  }

  // In one word, so that TakeWhole sets it with one store.
  struct alignas(4) State {  // four bytes
    uint8_t status;          // running status, a channel message status or 0
    uint8_t pending_common;  // a system common status waiting for its data
    uint8_t count;           // data bytes of the current message so far
    bool in_sysex;
  };
  // One store, where the compiler would write the four bytes one by one.
  void SetState(const State& state) noexcept {
    uint32_t word;
    std::memcpy(&word, &state, sizeof word);
    std::memcpy(&state_, &word, sizeof word);
  }
  static_assert(sizeof(State) == sizeof(uint32_t));
  State state_{0, 0, 0, false};
  uint8_t data_[2] = {0, 0};
};

}  // namespace varnok
