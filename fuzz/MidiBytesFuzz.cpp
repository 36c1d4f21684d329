// The relay's intake from a byte-stream system: events as a JACK MIDI buffer carries them (any
// bytes, any length, messages split over events or several in one), packed messages, filter word
// changes and ports opening and closing in between. Everything the relay sends is compared with
// the reference stream reader and filter, message by message.
//
// Input: a 32-bit filter word, then records; the top two bits of a record's first byte say what
// it is:
//   00 llllll  an event of l bytes (0..63), which follow
//   01 ------  a packed message, 4 bytes
//   10 ------  a new filter word, 4 bytes
//   11 crfsoi  i: close and reopen the input (fresh stream), o: toggle the output,
//              s: toggle the input, f: toggle "the output refuses messages",
//              r: ask for a release of what is still sounding, c: a cycle ends (the relay
//              context sends the release asked for), in that order

#include <cstddef>
#include <cstdint>
#include <deque>

#include "MidiReference.h"
#include "Relay.h"

namespace varnok::fuzz {
namespace {

struct Model {
  ReferenceStream stream;
  ReferenceTracker tracker;
  bool input_open = true;
  bool output_open = true;
  bool refuse = false;
  bool release_asked = false;
  uint32_t word = 0;
  uint64_t received = 0, sent = 0, failed = 0;
  std::deque<ShortMessage> expected;  // what the relay must send next, in order

  void Take(const ShortMessage& m) {
    ++received;
    if (m.status == 0xFE) return;
    if (ReferenceDrops(word, m.status) && !tracker.Releases(m)) return;
    if (!output_open) return;
    expected.push_back(m);
    if (refuse) {
      ++failed;
    } else {
      ++sent;
      tracker.Sent(m);
    }
  }

  void CycleEnd() {
    if (!release_asked) return;
    if (output_open) {
      const bool all = tracker.Release([&](const ShortMessage& m) {
        expected.push_back(m);
        return !refuse;
      });
      if (!all) return;  // asked again next cycle
    } else {
      tracker.Clear();
    }
    release_asked = false;
  }
};

void Run(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Relay relay;
  Model model;
  relay.SetInputOpen(true);
  relay.SetOutputOpen(true);
  model.word = in.Word();
  relay.Flags().SetWord(model.word);

  bool from_bytes = true;
  auto send = [&](const ShortMessage& m) noexcept {
    CheckPassed(m, from_bytes);
    Check(!model.expected.empty(), "a message passed that the reference drops");
    Check(m == model.expected.front(), "a passed message differs from the reference");
    model.expected.pop_front();
    return !model.refuse;
  };

  while (!in.Done()) {
    const uint8_t op = in.Byte();
    switch (op >> 6) {
      case 0: {
        const size_t len = op & 0x3F;
        const size_t n = len < in.Left() ? len : in.Left();
        const uint8_t* bytes = in.Here();
        if (model.input_open)
          for (size_t i = 0; i < n; ++i)
            model.stream.Feed(bytes[i], [&](const ShortMessage& m) { model.Take(m); });
        from_bytes = true;
        relay.IntakeBytes(bytes, n, send);
        in.Skip(n);
        break;
      }
      case 1: {
        const uint32_t packed = in.Word();
        const ShortMessage m{static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                             static_cast<uint8_t>(packed >> 16)};
        Check((m.Packed() & 0xFF000000u) == 0, "top byte not cleared");
        if (model.input_open) model.Take(m);
        from_bytes = false;
        relay.IntakePacked(packed, [&](const ShortMessage& out) noexcept {
          // Byte-identical to what came in, bar the top byte.
          Check(out.Packed() == (packed & 0x00FFFFFFu), "packed message changed on its way");
          return send(out);
        });
        break;
      }
      case 2:
        model.word = in.Word();
        relay.Flags().SetWord(model.word);
        break;
      default:
        if (op & 1) {  // as ThruSession does: closed, fresh stream, open again
          relay.SetInputOpen(false);
          relay.ResetStream();
          model.stream = ReferenceStream{};
          relay.SetInputOpen(model.input_open);
        }
        if (op & 2) relay.SetOutputOpen(model.output_open = !model.output_open);
        if (op & 4) {
          model.input_open = !model.input_open;
          if (model.input_open) {
            relay.ResetStream();
            model.stream = ReferenceStream{};
          }
          relay.SetInputOpen(model.input_open);
        }
        if (op & 8) model.refuse = !model.refuse;
        if (op & 16) {
          model.release_asked = true;
          relay.RequestRelease();
        }
        if (op & 32) {
          model.CycleEnd();
          from_bytes = true;
          relay.ServiceRelease(send);
        }
        break;
    }
    Check(model.expected.empty(), "the reference passes a message that the relay dropped");
  }
  const RelayCounters& c = relay.Counters();
  Check(c.Received() == model.received, "received counter");
  Check(c.sent.load() == model.sent, "sent counter");
  Check(c.send_failed.load() == model.failed, "send_failed counter");
}

}  // namespace
}  // namespace varnok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::fuzz::Run(data, size);
  return 0;
}
