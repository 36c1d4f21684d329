#pragma once
// A private JACK server for one test program: `jackd --no-realtime -d dummy` under a unique
// name, selected for every client of this process through JACK_DEFAULT_SERVER.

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
  void Kill();  // as if the server crashed or was shut down

 private:
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace varnok::test
