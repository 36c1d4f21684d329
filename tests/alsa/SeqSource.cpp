// A MIDI source that comes and goes, for the program's tests in the sequencer VM: a client
// "Late Keyboard" with one readable port that plays a note every 100 ms until SIGTERM.
#include <alsa/asoundlib.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {
volatile std::sig_atomic_t stop = 0;
extern "C" void Stop(int) { stop = 1; }
}  // namespace

int main() {
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
    std::fprintf(stderr, "seq_source: no sequencer\n");
    return 1;
  }
  snd_seq_set_client_name(seq, "Late Keyboard");
  const int port = snd_seq_create_simple_port(
      seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    std::fprintf(stderr, "seq_source: no port\n");
    return 1;
  }
  const timespec pause = {0, 100'000'000};
  for (bool on = true; !stop; on = !on) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (on)
      snd_seq_ev_set_noteon(&ev, 0, 60, 100);
    else
      snd_seq_ev_set_noteoff(&ev, 0, 60, 0);
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_event_output_direct(seq, &ev);
    nanosleep(&pause, nullptr);
  }
  snd_seq_close(seq);
  return 0;
}
