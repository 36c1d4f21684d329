#pragma once
// A test client of the real kernel sequencer: ports to send from and to receive on, built from
// plain libasound calls so that it checks the back end from the outside.

#include <alsa/asoundlib.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AlsaCodec.h"
#include "ShortMessage.h"

namespace varnok::test {

inline constexpr unsigned kSourceCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
inline constexpr unsigned kSinkCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

class SeqPeer {
 public:
  explicit SeqPeer(const std::string& name) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    snd_seq_set_client_pool_input(seq_, 2000);  // a sink that holds a whole burst
  }
  ~SeqPeer() { Close(); }
  SeqPeer(const SeqPeer&) = delete;
  SeqPeer& operator=(const SeqPeer&) = delete;

  // Leaves the sequencer, as a program that quits: its ports and subscriptions go.
  void Close() {
    if (seq_) snd_seq_close(seq_);
    seq_ = nullptr;
  }

  bool ok() const { return seq_ != nullptr && decoder_.ok(); }
  snd_seq_t* handle() const { return seq_; }
  int client() const { return snd_seq_client_id(seq_); }

  int AddPort(const std::string& name, unsigned caps) {
    return snd_seq_create_simple_port(
        seq_, name.c_str(), caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  void DeletePort(int port) { snd_seq_delete_simple_port(seq_, port); }

  // One event from `port` straight to its subscribers; the sequencer's result.
  int Send(int port, snd_seq_event_t ev) {
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev);
  }

  // The next MIDI message that arrives at any of our ports (sequencer notices are skipped).
  // Nothing within the timeout: nullopt.
  std::optional<ShortMessage> Receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      snd_seq_event_t* ev = nullptr;
      const int rc = snd_seq_event_input(seq_, &ev);
      if (rc >= 0 && ev) {
        uint8_t bytes[alsa::EventDecoder::kMaxBytes] = {};
        const std::size_t n = decoder_.Decode(*ev, bytes);
        if (n > 0)
          return ShortMessage{bytes[0], n > 1 ? bytes[1] : uint8_t{0},
                              n > 2 ? bytes[2] : uint8_t{0}};
        continue;
      }
      if (rc == -ENOSPC) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fds[4];
      const int n = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
      poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    }
  }

  // Throws away whatever has arrived so far.
  void Flush() {
    while (Receive(std::chrono::milliseconds(0))) {
    }
  }

  bool Subscribed(int sender_client, int sender_port, int dest_client, int dest_port) const {
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    Describe(sub, sender_client, sender_port, dest_client, dest_port);
    return snd_seq_get_port_subscription(seq_, sub) == 0;
  }

  // A connection made by hand, as a user does with aconnect; an exclusive one keeps both ports
  // from any other connection on their side (aconnect -e).
  int Subscribe(int sender_client, int sender_port, int dest_client, int dest_port,
                bool exclusive = false) {
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    Describe(sub, sender_client, sender_port, dest_client, dest_port);
    snd_seq_port_subscribe_set_exclusive(sub, exclusive ? 1 : 0);
    return snd_seq_subscribe_port(seq_, sub);
  }

  static void Describe(snd_seq_port_subscribe_t* sub, int sender_client, int sender_port,
                       int dest_client, int dest_port) {
    const snd_seq_addr_t sender{static_cast<unsigned char>(sender_client),
                                static_cast<unsigned char>(sender_port)};
    const snd_seq_addr_t dest{static_cast<unsigned char>(dest_client),
                              static_cast<unsigned char>(dest_port)};
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
  }

 private:
  snd_seq_t* seq_ = nullptr;
  alsa::EventDecoder decoder_;
};

// Event builders.
inline snd_seq_event_t NoteEvent(snd_seq_event_type_t type, int channel, int note, int velocity) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ev.type = type;
  ev.data.note.channel = static_cast<unsigned char>(channel);
  ev.data.note.note = static_cast<unsigned char>(note);
  ev.data.note.velocity = static_cast<unsigned char>(velocity);
  return ev;
}
inline snd_seq_event_t ControlEvent(snd_seq_event_type_t type, int channel, unsigned param,
                                    int value) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ev.type = type;
  ev.data.control.channel = static_cast<unsigned char>(channel);
  ev.data.control.param = param;
  ev.data.control.value = value;
  return ev;
}
inline snd_seq_event_t PlainEvent(snd_seq_event_type_t type) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ev.type = type;
  return ev;
}

}  // namespace varnok::test
