// A thru built the usual way on RtMidi (its ALSA back end): a virtual input whose callback sends
// each message to a virtual output. One of the peers the relay is measured against.
//
//   alsa_rtmidi_thru [CLIENT_NAME]   (default "RtMidi Thru"; RtMidi makes two clients,
//                                     "NAME In" with port "in" and "NAME Out" with port "out";
//                                     runs until killed)

#include <RtMidi.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

void Forward(double, std::vector<unsigned char>* message, void* out) {
  if (message && !message->empty())
    static_cast<RtMidiOut*>(out)->sendMessage(message->data(), message->size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "RtMidi Thru";
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before RtMidi starts its input thread
  try {
    RtMidiOut out(RtMidi::LINUX_ALSA, name + " Out");
    out.openVirtualPort("out");
    RtMidiIn in(RtMidi::LINUX_ALSA, name + " In");
    in.setCallback(&Forward, &out);
    in.openVirtualPort("in");
    int signal_number = 0;
    sigwait(&stop, &signal_number);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "alsa_rtmidi_thru: %s\n", e.what());
    return 1;
  }
  return 0;
}
