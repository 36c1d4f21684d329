#pragma once
// A private JACK server for a test program: `jackd --no-realtime -d dummy`, selected for every
// client of this process through JACK_DEFAULT_SERVER.
//
// JACK's shared registry holds a few servers only, and frees the slot of a server that died
// without unregistering only when a server of the same name starts again. So the names come
// from a small pool of stable ones, each held through a lock file for as long as the test
// program (or a server it left behind) lives: a run that was killed frees its slot at the next
// run that draws the same name.

#include <sys/types.h>

#include <string>

namespace varnok::test {

class JackServer {
 public:
  explicit JackServer(int period_frames = 256, int rate = 48000);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Name() const { return name_; }
  // Why the server is not running, for a test's failure message.
  const std::string& Failure() const { return failure_; }

  void Kill();  // SIGTERM: a server that shuts down
  // SIGKILL: a server that dies without a word to its clients. Only while no client drops a
  // port or closes: a server killed while it edits JACK's metadata database (one for all the
  // servers of a user) leaves it locked, and every JACK server of the user hangs from then on.
  void Crash();
  // Starts the server again under the same name; true once a client can connect.
  bool Start();

 private:
  void Stop(int signal);

  int period_frames_;
  int rate_;
  std::string name_;
  std::string failure_;
  int lock_fd_ = -1;
  pid_t pid_ = -1;
};

}  // namespace varnok::test
