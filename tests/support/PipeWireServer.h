#pragma once
// A private, headless PipeWire daemon for a test program that runs on PipeWire's libjack (with
// LD_LIBRARY_PATH pointing at its jack directory, as pw-jack does): its own runtime directory
// and remote name, selected for every client of this process through PIPEWIRE_RUNTIME_DIR and
// PIPEWIRE_REMOTE; a dummy driver at a fixed quantum; no session manager, no D-Bus, no sound
// card. With the ALSA bridge it also shows the sequencer's ports, as a desktop's does.

#include <sys/types.h>

#include <string>

namespace varnok::test {

class PipeWireServer {
 public:
  // True when the libjack this process runs on is PipeWire's.
  static bool LibjackIsPipeWire();
  // The version of PipeWire that the libjack of this process belongs to, as
  // pipewire::VersionOf gives it: 10402 for 1.4.2, 0 for another libjack, -1 when unreadable.
  static int LibjackPipeWireVersion();

  struct Options {
    int quantum = 256;
    int rate = 48000;
    bool alsa_bridge = false;  // api.alsa.seq.bridge, node "Midi-Bridge": needs /dev/snd/seq
  };
  PipeWireServer(std::string name, Options options);
  ~PipeWireServer();
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  // Starts the daemon (again, under the same name); true once a JACK client can connect.
  bool Start();
  void Stop(int signal);  // SIGTERM: shuts down; SIGKILL: dies without a word
  void Signal(int signal);  // sent, not waited for (SIGSTOP, SIGCONT)
  bool Running() const { return pid_ > 0; }
  // Why the daemon is not running, for a test's failure message.
  const std::string& Failure() const { return failure_; }
  // Where the daemon's output goes (unless VARNOK_PIPEWIRE_VERBOSE is set).
  std::string Log() const { return dir_.empty() ? "" : dir_ + "/pipewire.log"; }

 private:
  std::string name_;
  Options options_;
  std::string dir_;  // runtime directory: the socket and the configuration
  std::string failure_;
  pid_t pid_ = -1;
};

}  // namespace varnok::test
