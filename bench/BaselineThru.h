#pragma once
// The in-cycle reference thru of the JACK benchmarks: a client that copies every event of this
// cycle from its input to its output at the same offset, and does nothing else.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstdint>
#include <string>

namespace varnok::bench {

class BaselineThru {
 public:
  explicit BaselineThru(const char* name = "baseline-thru") {
    client_ = jack_client_open(name, JackNoStartServer, nullptr);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &Process, this);
    if (!in_ || !out_ || jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~BaselineThru() {
    if (client_) jack_client_close(client_);
  }
  BaselineThru(const BaselineThru&) = delete;
  BaselineThru& operator=(const BaselineThru&) = delete;

  bool Ok() const { return client_ != nullptr; }
  jack_client_t* Client() const { return client_; }
  std::string InName() const { return jack_port_name(in_); }
  std::string OutName() const { return jack_port_name(out_); }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<BaselineThru*>(arg);
    void* in = jack_port_get_buffer(self->in_, n);
    void* out = jack_port_get_buffer(self->out_, n);
    jack_midi_clear_buffer(out);
    for (uint32_t i = 0, c = jack_midi_get_event_count(in); i < c; ++i) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, in, i) == 0)
        jack_midi_event_write(out, ev.time, ev.buffer, ev.size);
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
};

}  // namespace varnok::bench
