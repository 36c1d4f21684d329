// The sequencer event codec against libasound's own decoder: no sequencer needed.

#include <gtest/gtest.h>

#include <vector>

#include "AlsaCodec.h"

namespace varnok::alsa {
namespace {

std::vector<uint8_t> Bytes(const ShortMessage& m) {
  const uint8_t all[3] = {m.status, m.data1, m.data2};
  return {all, all + m.Length()};
}

std::vector<uint8_t> Decoded(EventDecoder& decoder, const snd_seq_event_t& ev, bool relay) {
  uint8_t bytes[EventDecoder::kMaxBytes];
  const std::size_t n = relay ? decoder.DecodeForRelay(ev, bytes) : decoder.Decode(ev, bytes);
  return {bytes, bytes + n};
}

// Every status the sequencer carries comes back as the same bytes, over the edges of both data
// bytes (pitch bend's centre and ends, song position's 14 bits); the rest encode to nothing.
// 0xF9 leaves as the sequencer's tick event, which libasound's decoder gives no bytes for.
TEST(AlsaCodec, EveryShortMessageComesBackAsItsBytes) {
  EventDecoder decoder;
  ASSERT_TRUE(decoder.ok());
  const uint8_t values[] = {0x00, 0x01, 0x40, 0x7E, 0x7F};
  for (int status = 0x80; status <= 0xFF; ++status) {
    const bool carried = status < 0xF0 || (status != 0xF0 && status != 0xF4 && status != 0xF5 &&
                                           status != 0xF7 && status != 0xFD);
    for (uint8_t d1 : values) {
      for (uint8_t d2 : values) {
        const ShortMessage m{static_cast<uint8_t>(status), d1, d2};
        const ShortMessage sent{m.status, m.Length() > 1 ? d1 : uint8_t{0},
                                m.Length() > 2 ? d2 : uint8_t{0}};
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        ASSERT_EQ(EncodeShortMessage(m, ev), carried) << std::hex << status;
        if (!carried) continue;
        if (status == 0xF9) {
          EXPECT_EQ(ev.type, SND_SEQ_EVENT_TICK);
          continue;
        }
        decoder.Reset();
        EXPECT_EQ(Decoded(decoder, ev, true), Bytes(sent))
            << std::hex << status << " " << int(d1) << " " << int(d2);
      }
    }
  }
}

TEST(AlsaCodec, NoteOnWithVelocityZeroStaysANoteOn) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ASSERT_TRUE(EncodeShortMessage({0x93, 0x3C, 0x00}, ev));
  EXPECT_EQ(ev.type, SND_SEQ_EVENT_NOTEON);
  EXPECT_EQ(ev.data.note.channel, 3);
  EXPECT_EQ(ev.data.note.velocity, 0);
}

// Each message keeps its status, so that the parser never depends on what came before.
TEST(AlsaCodec, EveryMessageCarriesItsStatus) {
  EventDecoder decoder;
  ASSERT_TRUE(decoder.ok());
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ASSERT_TRUE(EncodeShortMessage({0x90, 0x3C, 0x64}, ev));
  EXPECT_EQ(Decoded(decoder, ev, true), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
  ev.data.note.note = 0x3E;
  EXPECT_EQ(Decoded(decoder, ev, true), (std::vector<uint8_t>{0x90, 0x3E, 0x64}));
}

// SysEx decodes for a peer that reads it, but gives the relay nothing; sequencer notices give
// nothing to either.
TEST(AlsaCodec, RelayTakesNoSysExAndNoNotices) {
  EventDecoder decoder;
  ASSERT_TRUE(decoder.ok());
  unsigned char data[] = {0xF0, 0x7D, 0x01, 0xF7};
  snd_seq_event_t sysex;
  snd_seq_ev_clear(&sysex);
  sysex.type = SND_SEQ_EVENT_SYSEX;
  snd_seq_ev_set_variable(&sysex, sizeof data, data);
  EXPECT_EQ(Decoded(decoder, sysex, false), (std::vector<uint8_t>{0xF0, 0x7D, 0x01, 0xF7}));
  EXPECT_TRUE(Decoded(decoder, sysex, true).empty());

  snd_seq_event_t notice;
  snd_seq_ev_clear(&notice);
  notice.type = SND_SEQ_EVENT_PORT_SUBSCRIBED;
  EXPECT_TRUE(Decoded(decoder, notice, false).empty());
  EXPECT_TRUE(Decoded(decoder, notice, true).empty());
}

// The relay takes the message of a one-message event straight from its fields: it must be the
// message the decoder's bytes hold, for every event type and over the edges of every field
// (values wider than seven bits, negative ones, a channel above 15). Events it leaves to the
// decoder must be those that are not one short message. (Fixed-length events only: the decoder
// refuses SysEx without its data.)
TEST(AlsaCodec, MessageOfAnEventIsWhatItsBytesSay) {
  EventDecoder decoder;
  ASSERT_TRUE(decoder.ok());
  const int values[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, -1, -8192, -8193, 8191, 0x7FFFFFFF};
  const unsigned char bytes[] = {0x00, 0x40, 0x7F, 0x80, 0xFF};
  for (int type = 0; type < 256; ++type) {
    for (int value : values) {
      for (unsigned char b : bytes) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        ev.type = static_cast<snd_seq_event_type_t>(type);
        ev.data.control.channel = b;  // the same place as data.note.channel
        ev.data.control.param = static_cast<unsigned>(value) ^ b;
        ev.data.control.value = value;
        if (type <= SND_SEQ_EVENT_KEYPRESS) {
          ev.data.note.note = b;
          ev.data.note.velocity = static_cast<unsigned char>(value);
        }
        const ShortMessage m = MessageOf(ev);
        decoder.Reset();
        const std::vector<uint8_t> decoded = Decoded(decoder, ev, true);
        if (m.status != 0) {
          EXPECT_EQ(Bytes(m), decoded)
              << "type " << type << " value " << value << " byte " << int(b);
        } else {
          EXPECT_TRUE(decoded.empty() || type == SND_SEQ_EVENT_CONTROL14 ||
                      type == SND_SEQ_EVENT_NONREGPARAM || type == SND_SEQ_EVENT_REGPARAM)
              << "type " << type << " decodes but is left to the decoder";
        }
      }
    }
  }
}

}  // namespace
}  // namespace varnok::alsa
