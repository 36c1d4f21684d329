// The relay's intake from the ALSA sequencer: sequencer events with random fields, taken in as
// the back end takes them (alsa::IntakeEvent: a one-message event from its fields, any other
// decoded to bytes with no running status, SysEx never fed). Checked against the reference
// reader, filter and note tracker on the decoded bytes; a short-message event must reach the
// filter as exactly the message it decoded to.
//
// Input: a 32-bit filter word, then records:
//   1------- a new filter word, 4 bytes
//   01tttttt an event whose type is entry t of the MIDI event types below, then the event's bytes
//   00------ an event with the type in its own bytes, then the event's bytes
// An event's bytes fill a snd_seq_event_t as they come. A SysEx or variable-length event takes
// (its data.ext.len mod 48) more bytes as its data; the pointer always points into the input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "AlsaCodec.h"
#include "MidiReference.h"
#include "Relay.h"

namespace varnok::fuzz {
namespace {

constexpr std::array<uint8_t, 26> kMidiTypes = {
    SND_SEQ_EVENT_NOTEON,
    SND_SEQ_EVENT_NOTEOFF,
    SND_SEQ_EVENT_KEYPRESS,
    SND_SEQ_EVENT_CONTROLLER,
    SND_SEQ_EVENT_PGMCHANGE,
    SND_SEQ_EVENT_CHANPRESS,
    SND_SEQ_EVENT_PITCHBEND,
    SND_SEQ_EVENT_CONTROL14,
    SND_SEQ_EVENT_NONREGPARAM,
    SND_SEQ_EVENT_REGPARAM,
    SND_SEQ_EVENT_SONGPOS,
    SND_SEQ_EVENT_SONGSEL,
    SND_SEQ_EVENT_QFRAME,
    SND_SEQ_EVENT_START,
    SND_SEQ_EVENT_CONTINUE,
    SND_SEQ_EVENT_STOP,
    SND_SEQ_EVENT_CLOCK,
    SND_SEQ_EVENT_TICK,
    SND_SEQ_EVENT_TUNE_REQUEST,
    SND_SEQ_EVENT_RESET,
    SND_SEQ_EVENT_SENSING,
    SND_SEQ_EVENT_SYSEX,
    SND_SEQ_EVENT_NOTE,
    SND_SEQ_EVENT_TIMESIGN,
    SND_SEQ_EVENT_PORT_SUBSCRIBED,
    SND_SEQ_EVENT_ECHO,
};

// Events that decode to one short message (the 14-bit and parameter-number controllers decode
// to several Control Changes; SysEx to its data).
bool OneShortMessage(uint8_t type) {
  return type != SND_SEQ_EVENT_CONTROL14 && type != SND_SEQ_EVENT_NONREGPARAM &&
         type != SND_SEQ_EVENT_REGPARAM && type != SND_SEQ_EVENT_SYSEX;
}

alsa::EventDecoder& Decoder() {
  static alsa::EventDecoder decoder;
  if (!decoder.ok()) Fail("snd_midi_event_new");
  return decoder;
}

void Run(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Relay relay;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  uint32_t word = in.Word();
  relay.Flags().SetWord(word);
  alsa::EventDecoder& decoder = Decoder();
  decoder.Reset();
  ReferenceStream stream;
  ReferenceTracker tracker;
  std::deque<ShortMessage> expected;

  auto send = [&](const ShortMessage& m) noexcept {
    CheckPassed(m, true);
    Check(!expected.empty(), "a message passed that the reference drops");
    Check(m == expected.front(), "a passed message differs from the reference");
    expected.pop_front();
    return true;
  };

  while (!in.Done()) {
    const uint8_t op = in.Byte();
    if (op & 0x80) {
      word = in.Word();
      relay.Flags().SetWord(word);
      continue;
    }
    snd_seq_event_t ev;
    uint8_t raw[sizeof ev] = {};
    const size_t have = sizeof raw < in.Left() ? sizeof raw : in.Left();
    std::memcpy(raw, in.Here(), have);
    in.Skip(have);
    std::memcpy(&ev, raw, sizeof ev);
    if (op & 0x40) ev.type = kMidiTypes[(op & 0x3F) % kMidiTypes.size()];
    if (ev.type == SND_SEQ_EVENT_SYSEX ||
        (ev.flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_FIXED) {
      const size_t want = ev.data.ext.len % 48;
      const size_t n = want < in.Left() ? want : in.Left();
      ev.data.ext.len = static_cast<unsigned int>(n);
      ev.data.ext.ptr = const_cast<uint8_t*>(in.Here());
      in.Skip(n);
    }

    uint8_t bytes[alsa::EventDecoder::kMaxBytes];
    const size_t len = decoder.DecodeForRelay(ev, bytes);
    const ShortMessage direct = alsa::MessageOf(ev);
    Check(direct.status == 0 || len > 0, "an event that decodes to nothing gives a message");
    if (len == 0) continue;  // no MIDI meaning, SysEx, or too long for the buffer
    Check(len <= sizeof bytes, "decoded past the buffer");

    std::vector<ShortMessage> messages;
    for (size_t i = 0; i < len; ++i)
      stream.Feed(bytes[i], [&](const ShortMessage& m) { messages.push_back(m); });
    if (OneShortMessage(ev.type)) {
      // The decoder gives a whole message with its status, which must reach the filter as it
      // was decoded.
      Check(messages.size() == 1, "a short-message event is not one message");
      const ShortMessage& m = messages.front();
      Check(m.Length() == len && m.status == bytes[0] && (len < 2 || m.data1 == bytes[1]) &&
                (len < 3 || m.data2 == bytes[2]),
            "a short-message event does not pass as it was decoded");
    }
    for (const ShortMessage& m : messages) {
      if (m.status == 0xFE) continue;
      if (ReferenceDrops(word, m.status) && !tracker.Releases(m)) continue;
      expected.push_back(m);
      tracker.Sent(m);
    }
    // The back end takes a one-message event from its fields, past the decoder: the same
    // message its bytes hold.
    if (direct.status != 0)
      Check(messages.size() == 1 && messages.front() == direct,
            "an event's message differs from its decoded bytes");
    alsa::IntakeEvent(relay, decoder, ev, send);
    Check(expected.empty(), "the reference passes a message that the relay dropped");
  }
}

}  // namespace
}  // namespace varnok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::fuzz::Run(data, size);
  return 0;
}
