#pragma once
// A private JACK server for a test program: `jackd --no-realtime -d dummy`, selected for every
// client of this process through JACK_DEFAULT_SERVER. A program that runs on PipeWire's libjack
// gets a private PipeWire daemon instead (PipeWireServer), so the same tests run on both.
//
// JACK's shared registry holds a few servers only, and frees the slot of a server that died
// without unregistering only when a server of the same name starts again. So the names come
// from a small pool of stable ones, each held through a lock file for as long as the test
// program (or a server it left behind) lives: a run that was killed frees its slot at the next
// run that draws the same name. The locks and the servers' logs are in a directory of the
// user's own (UserDirectory.h).

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace varnok::test {

class PipeWireServer;

class JackServer {
 public:
  // Period 0: each server's usual, 256 frames for jackd and 1024 for PipeWire (its default
  // quantum, which also leaves its cycles room on a loaded machine: at 256, a cycle whose
  // clients woke late was dropped, MIDI and all, about one test run in eight).
  // synchronous: jackd's -S, as every test runs it, so that a loaded machine delays a cycle
  // instead of running it without a client that is late. Benchmarks may compare it with
  // jackd's own default (asynchronous); PipeWire has no such choice.
  explicit JackServer(int period_frames = 0, int rate = 48000, bool synchronous = true);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool Running() const;
  const std::string& Name() const { return name_; }
  // Why the server is not running, for a test's failure message.
  const std::string& Failure() const;
  // The end of the server's output, for a failure message (ServerProcess.h, LastWords).
  std::string LastWords() const;
  // "jackd" or "pipewire": what runs the server.
  std::string_view Kind() const { return pipewire_ ? "pipewire" : "jackd"; }

  void Kill();  // SIGTERM: a server that shuts down
  // SIGKILL: a server that dies without a word to its clients. Only while no client drops a
  // port or closes: a server killed while it edits JACK's metadata database (one for all the
  // servers of a user) leaves it locked, and every JACK server of the user hangs from then on.
  void Crash();
  // Starts the server again under the same name; true once a client can connect.
  bool Start();
  // SIGSTOP: a hung server, which takes every request and answers none, until Thaw (SIGCONT).
  void Freeze();
  void Thaw();

 private:
  void Stop(int signal);
  void Signal(int signal);
  std::string LogPath() const;

  int period_frames_;
  int rate_;
  bool synchronous_;
  std::string dir_;  // the pool's locks and the server's log
  std::string name_;
  std::string failure_;
  int lock_fd_ = -1;
  pid_t pid_ = -1;
  std::unique_ptr<PipeWireServer> pipewire_;
};

}  // namespace varnok::test
