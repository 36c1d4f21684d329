// A MIDI source that comes and goes, for the program's tests in the sequencer VM: a client
// "Late Keyboard" with one readable port "out", until SIGTERM or SIGINT.
//
//   seq_source          plays a note on channel 1 every 100 ms
//   seq_source rounds   plays one round at each SIGUSR1: a Note On (key 60) and a Controller
//                       (7) on channel 1, a Note On (key 36) on channel 10, a Program Change (5)
//                       on channel 1, and last a Note Off on channel 16 whose key is the round's
//                       number (1, 2, ...), which tells where the round ends. The notes are left
//                       sounding.
#include <alsa/asoundlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t stop = 0;
extern "C" void Stop(int) { stop = 1; }

void Send(snd_seq_t* seq, int port, snd_seq_event_t& ev) {
  snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port));
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  snd_seq_event_output_direct(seq, &ev);
}

void PlayRound(snd_seq_t* seq, int port, int round) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_noteon(&ev, 0, 60, 100);
  Send(seq, port, ev);
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_controller(&ev, 0, 7, 100);
  Send(seq, port, ev);
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_noteon(&ev, 9, 36, 100);
  Send(seq, port, ev);
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_pgmchange(&ev, 0, 5);
  Send(seq, port, ev);
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_noteoff(&ev, 15, static_cast<unsigned char>(round & 0x7F), 0);
  Send(seq, port, ev);
}

}  // namespace

int main(int argc, char** argv) {
  const bool rounds = argc > 1 && std::strcmp(argv[1], "rounds") == 0;
  // Blocked before the port shows, so that no signal a test sends once it sees the port is lost
  // to its default action.
  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int signal : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&wanted, signal);
  if (rounds) {
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
  } else {
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
  }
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
  if (rounds) {
    int signal = 0;
    for (int round = 1; sigwait(&wanted, &signal) == 0 && signal == SIGUSR1; ++round)
      PlayRound(seq, port, round);
  } else {
    const timespec pause = {0, 100'000'000};
    for (bool on = true; !stop; on = !on) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      if (on)
        snd_seq_ev_set_noteon(&ev, 0, 60, 100);
      else
        snd_seq_ev_set_noteoff(&ev, 0, 60, 0);
      Send(seq, port, ev);
      nanosleep(&pause, nullptr);
    }
  }
  snd_seq_close(seq);
  return 0;
}
