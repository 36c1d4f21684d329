// The least a thru process can do on the ALSA sequencer, as the yardstick for the others: one
// blocking read and one direct write per event, nothing looked at or changed but the addresses.
//
//   alsa_floor_thru [CLIENT_NAME]   (default "Floor Thru"; ports "in" and "out"; runs until
//                                    killed)

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "Floor Thru";
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
    std::fprintf(stderr, "alsa_floor_thru: cannot open the sequencer\n");
    return 1;
  }
  snd_seq_set_client_name(seq, name);
  constexpr unsigned kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
  const int in = snd_seq_create_simple_port(
      seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, kType);
  const int out = snd_seq_create_simple_port(
      seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, kType);
  if (in < 0 || out < 0) {
    std::fprintf(stderr, "alsa_floor_thru: cannot create the ports\n");
    return 1;
  }
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int rc = snd_seq_event_input(seq, &ev);
    if (rc == -ENOSPC || rc == -EINTR || rc == -EAGAIN) continue;
    if (rc < 0) break;
    if (!ev || ev->dest.port != in) continue;  // announcements and the like
    snd_seq_ev_set_source(ev, static_cast<unsigned char>(out));
    snd_seq_ev_set_subs(ev);
    snd_seq_ev_set_direct(ev);
    snd_seq_event_output_direct(seq, ev);
  }
  snd_seq_close(seq);
  return 0;
}
