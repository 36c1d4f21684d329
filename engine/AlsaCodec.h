#pragma once
// Sequencer events and MIDI bytes, both ways, as the ALSA back end relays them. Shared by the
// back end, its tests' peers and the fuzzer, so that all of them read events the same way.

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ShortMessage.h"

namespace varnok::alsa {

// The sequencer's event type for a status byte; SND_SEQ_EVENT_NONE where it has none (0xF4,
// 0xF5, 0xFD, data bytes, and SysEx, which is never sent).
snd_seq_event_type_t EventTypeFor(uint8_t status) noexcept;

// The short message as a sequencer event (type and data only: the caller addresses it); false
// for a status the sequencer cannot carry. Note On with velocity 0 stays a Note On.
bool EncodeShortMessage(const ShortMessage& m, snd_seq_event_t& ev) noexcept;

// Events to MIDI bytes: every message with its status (no running status).
class EventDecoder {
 public:
  static constexpr std::size_t kMaxBytes = 32;

  EventDecoder() noexcept;  // ok() is false when libasound could not allocate one
  bool ok() const noexcept { return decoder_ != nullptr; }
  // Forgets what the last events left (a running status, a 14-bit controller's half).
  void Reset() noexcept;

  // The bytes of one event; 0 for an event with no MIDI meaning (port and client notices,
  // echo, queue control...) or one longer than kMaxBytes.
  std::size_t Decode(const snd_seq_event_t& ev, uint8_t (&bytes)[kMaxBytes]) noexcept;
  // What the relay takes in: the same, except that SysEx gives nothing (it never passes, and
  // its bytes stay out of the parser).
  std::size_t DecodeForRelay(const snd_seq_event_t& ev, uint8_t (&bytes)[kMaxBytes]) noexcept {
    return ev.type == SND_SEQ_EVENT_SYSEX ? 0 : Decode(ev, bytes);
  }

 private:
  struct Free {
    void operator()(snd_midi_event_t* d) const noexcept { snd_midi_event_free(d); }
  };
  std::unique_ptr<snd_midi_event_t, Free> decoder_;
};

}  // namespace varnok::alsa
