#pragma once
// Turns a raw MIDI byte stream into short messages, the way a MIDI input port would:
// running status, real-time bytes (0xF8-0xFF) anywhere, SysEx skipped whole, stray data
// bytes and cut-off messages dropped. Real-time safe: fixed state, no allocation.

#include <cstddef>
#include <cstdint>

#include "ShortMessage.h"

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
  // event of a message-based system (JACK) usually holds: that message, with the parser left as
  // Feed would leave it. A message with status 0 for anything else, which goes to Feed.
  ShortMessage TakeWhole(const uint8_t* data, std::size_t size) noexcept {
    if (size == 0 || size > 3) return {};
    const uint8_t status = data[0];
    if (size == 1) return status >= 0xF8 ? ShortMessage{status, 0, 0} : ShortMessage{};
    if (status < 0x80 || status >= 0xF0 ||
        size != 1 + static_cast<std::size_t>(DataBytesFor(status)))
      return {};
    const uint8_t data2 = size == 3 ? data[2] : uint8_t{0};
    if (((data[1] | data2) & 0x80) != 0) return {};
    status_ = status;  // the running status the bytes would set, nothing pending
    pending_common_ = 0;
    count_ = 0;
    in_sysex_ = false;
    return {status, data[1], data2};
  }

  bool InSysEx() const noexcept { return in_sysex_; }

 private:
  template <class Emit>
  void FeedByte(uint8_t b, Emit& emit) noexcept {
    if (b >= 0xF8) {  // real-time: passes through without touching any other state
      emit(ShortMessage{b, 0, 0});
      return;
    }
    if (b >= 0x80) {
      in_sysex_ = (b == 0xF0);
      count_ = 0;
      if (b >= 0xF0) {  // system common and SysEx framing cancel running status
        status_ = 0;
        pending_common_ = 0;  // and any system common message still waiting for its data
        if (b == 0xF0 || b == 0xF7) return;  // SysEx data never becomes a short message
        if (DataBytesFor(b) == 0) {
          emit(ShortMessage{b, 0, 0});
          return;
        }
        pending_common_ = b;
        return;
      }
      status_ = b;
      pending_common_ = 0;
      return;
    }
    // a data byte
    if (in_sysex_) return;
    const uint8_t status = pending_common_ ? pending_common_ : status_;
    if (status == 0) return;  // no status to attach it to: a stray byte
    data_[count_++] = b;
    if (count_ < DataBytesFor(status)) return;
    emit(ShortMessage{status, data_[0], count_ > 1 ? data_[1] : uint8_t{0}});
    count_ = 0;
    pending_common_ = 0;  // system common messages have no running status
  }

  // Adjacent bytes, so that TakeWhole can set them together.
  uint8_t status_ = 0;          // running status, a channel message status or 0
  uint8_t pending_common_ = 0;  // a system common status waiting for its data
  uint8_t count_ = 0;           // data bytes of the current message so far
  bool in_sysex_ = false;
  uint8_t data_[2] = {0, 0};
};

}  // namespace varnok
