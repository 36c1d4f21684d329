/*
 * Translates between short MIDI messages and ALSA sequencer events, in both directions.
 * EncodeShortMessage picks the type through EventTypeFor and fills the data fields that type uses;
 * MessageOf reads them back without libasound's decoder. An event that is not one short message
 * comes back from MessageOf with status 0 and can go to EventDecoder for its bytes. EventDecoder
 * alone keeps state between calls.
 */
#include "AlsaCodec.h"

namespace varnok::alsa {

snd_seq_event_type_t EventTypeFor(uint8_t status) noexcept {
  // Indexed by bits 4 to 6 of the status: 0x90 gives 1, Note On. The last entry is never reached,
  // as 0xF0 and above use the other table.
  static constexpr snd_seq_event_type_t kChannel[8] = {
      SND_SEQ_EVENT_NOTEOFF,    SND_SEQ_EVENT_NOTEON,    SND_SEQ_EVENT_KEYPRESS,
      SND_SEQ_EVENT_CONTROLLER, SND_SEQ_EVENT_PGMCHANGE, SND_SEQ_EVENT_CHANPRESS,
      SND_SEQ_EVENT_PITCHBEND,  SND_SEQ_EVENT_NONE};
  static constexpr snd_seq_event_type_t kSystem[16] = {
      SND_SEQ_EVENT_NONE,  SND_SEQ_EVENT_QFRAME, SND_SEQ_EVENT_SONGPOS,      SND_SEQ_EVENT_SONGSEL,
      SND_SEQ_EVENT_NONE,  SND_SEQ_EVENT_NONE,   SND_SEQ_EVENT_TUNE_REQUEST, SND_SEQ_EVENT_NONE,
      SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_TICK,   SND_SEQ_EVENT_START,        SND_SEQ_EVENT_CONTINUE,
      SND_SEQ_EVENT_STOP,  SND_SEQ_EVENT_NONE,   SND_SEQ_EVENT_SENSING,      SND_SEQ_EVENT_RESET};
  // Without this test the mask below would take data byte 0x45 for index 4, a program change.
  if (status < 0x80) return SND_SEQ_EVENT_NONE;
  return status < 0xF0 ? kChannel[(status >> 4) & 0x07] : kSystem[status & 0x0F];
}

bool EncodeShortMessage(const ShortMessage& m, snd_seq_event_t& ev) noexcept {
  const snd_seq_event_type_t type = EventTypeFor(m.status);
  // On false the event is left untouched.
  if (type == SND_SEQ_EVENT_NONE) return false;
  ev.type = type;
  // From 0xF0 up the low four bits are part of the message type, not a channel.
  const auto channel = static_cast<unsigned char>(m.status < 0xF0 ? m.status & 0x0F : 0);
  // Masked so that a stray top bit cannot spill into the 14-bit sums below.
  const int d1 = m.data1 & 0x7F;
  const int d2 = m.data2 & 0x7F;
  if (type == SND_SEQ_EVENT_NOTEOFF || type == SND_SEQ_EVENT_NOTEON ||
      type == SND_SEQ_EVENT_KEYPRESS) {
    ev.data.note.channel = channel;
    ev.data.note.note = static_cast<unsigned char>(d1);
    ev.data.note.velocity = static_cast<unsigned char>(d2);
    return true;
  }
  ev.data.control.channel = channel;
  if (type == SND_SEQ_EVENT_CONTROLLER) {
    ev.data.control.param = static_cast<unsigned int>(d1);
    ev.data.control.value = d2;
  } else if (type == SND_SEQ_EVENT_PITCHBEND) {
    // The event centres the bend on 0: data bytes 0x00 0x40 make 8192 and so give 0, and the range
    // is -8192 to 8191.
    ev.data.control.value = ((d2 << 7) | d1) - 8192;
  } else if (type == SND_SEQ_EVENT_SONGPOS) {
    ev.data.control.value = (d2 << 7) | d1;
  } else {
    ev.data.control.value = d1;  // program, pressure, quarter frame, song; unused otherwise
  }
  return true;
}

ShortMessage MessageOf(const snd_seq_event_t& ev) noexcept {
  // Channel and note events share the channel's place (data.note.channel, data.control.channel).
  const auto channel = static_cast<uint8_t>(ev.data.note.channel & 0x0F);
  const auto note = [&](uint8_t status) {
    return ShortMessage{static_cast<uint8_t>(status | channel),
                        static_cast<uint8_t>(ev.data.note.note & 0x7F),
                        static_cast<uint8_t>(ev.data.note.velocity & 0x7F)};
  };
  // The value as the decoder reads it: low seven bits, then the next seven.
  const auto value = static_cast<unsigned>(ev.data.control.value);
  // A song position of 300 splits into low 44 and high 2, as 2 * 128 + 44 = 300.
  const auto low = static_cast<uint8_t>(value & 0x7F);
  const auto high = static_cast<uint8_t>((value >> 7) & 0x7F);
  const auto control = [&](uint8_t status, uint8_t d1, uint8_t d2) {
    return ShortMessage{static_cast<uint8_t>(status | channel), d1, d2};
  };
  switch (ev.type) {
    case SND_SEQ_EVENT_NOTEOFF:
      return note(0x80);
    case SND_SEQ_EVENT_NOTEON:
      return note(0x90);
    case SND_SEQ_EVENT_KEYPRESS:
      return note(0xA0);
    case SND_SEQ_EVENT_CONTROLLER:
      return control(0xB0, static_cast<uint8_t>(ev.data.control.param & 0x7F), low);
    case SND_SEQ_EVENT_PGMCHANGE:
      return control(0xC0, low, 0);
    case SND_SEQ_EVENT_CHANPRESS:
      return control(0xD0, low, 0);
    case SND_SEQ_EVENT_PITCHBEND: {  // centred on 0 in the event, on 8192 on the wire
      // Unsigned arithmetic wraps, so negative bends come out right: -8192 gives 0, and 0 gives
      // 8192, sent as 0x00 0x40.
      const unsigned bend = value + 8192u;
      return control(0xE0, static_cast<uint8_t>(bend & 0x7F),
                     static_cast<uint8_t>((bend >> 7) & 0x7F));
    }
    case SND_SEQ_EVENT_QFRAME:
      return {0xF1, low, 0};
    case SND_SEQ_EVENT_SONGPOS:
      return {0xF2, low, high};
    case SND_SEQ_EVENT_SONGSEL:
      return {0xF3, low, 0};
    case SND_SEQ_EVENT_TUNE_REQUEST:
      return {0xF6, 0, 0};
    case SND_SEQ_EVENT_CLOCK:
      return {0xF8, 0, 0};
    case SND_SEQ_EVENT_START:
      return {0xFA, 0, 0};
    case SND_SEQ_EVENT_CONTINUE:
      return {0xFB, 0, 0};
    case SND_SEQ_EVENT_STOP:
      return {0xFC, 0, 0};
    case SND_SEQ_EVENT_SENSING:
      return {0xFE, 0, 0};
    case SND_SEQ_EVENT_RESET:
      return {0xFF, 0, 0};
    default:
      return {};  // the tick event (0xF9) included: the decoder gives it no bytes
  }
}

EventDecoder::EventDecoder() noexcept {
  snd_midi_event_t* d = nullptr;
  if (snd_midi_event_new(kMaxBytes, &d) < 0) return;
  decoder_.reset(d);
  // Otherwise the decoder would drop a status equal to the one before, and an event's bytes could
  // not be read on their own.
  snd_midi_event_no_status(d, 1);
}

void EventDecoder::Reset() noexcept {
  if (decoder_) snd_midi_event_reset_decode(decoder_.get());
}

std::size_t EventDecoder::Decode(const snd_seq_event_t& ev, uint8_t (&bytes)[kMaxBytes]) noexcept {
  if (!decoder_) return 0;
  const long n = snd_midi_event_decode(decoder_.get(), bytes, kMaxBytes, &ev);
  // The decoder reports failure as a negative number; it becomes 0 here, since a cast to size_t
  // would turn it into a huge length.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace varnok::alsa
