#pragma once
// Sequencer events and MIDI bytes, both ways, as the ALSA back end relays them. Shared by the
// back end, its tests' peers and the fuzzer, so that all of them read events the same way.

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Relay.h"
#include "ShortMessage.h"

namespace varnok::alsa {

// The sequencer's event type for a status byte; SND_SEQ_EVENT_NONE where it has none (0xF4,
// 0xF5, 0xFD, data bytes, and SysEx, which is never sent).
snd_seq_event_type_t EventTypeFor(uint8_t status) noexcept;

// The short message as a sequencer event (type and data only: the caller addresses it); false
// for a status the sequencer cannot carry. Note On with velocity 0 stays a Note On.
bool EncodeShortMessage(const ShortMessage& m, snd_seq_event_t& ev) noexcept;

// The one short message an event holds, as the decoder would give it (data bytes masked to
// seven bits): channel messages, system common and real-time. A message with status 0 for
// every other event (14-bit and parameter-number controllers, SysEx, notices), which is left
// to the decoder.
ShortMessage MessageOf(const snd_seq_event_t& ev) noexcept;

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

// What the relay takes in from one event: the message it holds, or else its decoded bytes
// (none for SysEx and notices). The ALSA back end's intake, shared with the event fuzzer.
template <class Send>
void IntakeEvent(Relay& relay, EventDecoder& decoder, const snd_seq_event_t& ev,
                 Send&& send) noexcept {
  if (const ShortMessage m = MessageOf(ev); m.status != 0) {
    relay.IntakeMessage(m, send);
    return;
  }
  uint8_t bytes[EventDecoder::kMaxBytes];
  if (const std::size_t n = decoder.DecodeForRelay(ev, bytes); n > 0)
    relay.IntakeBytes(bytes, n, send);
}

}  // namespace varnok::alsa
