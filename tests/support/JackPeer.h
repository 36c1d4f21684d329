#pragma once
// The test peer on JACK: a client with a MIDI output "source" and a MIDI input "sink".

#include <jack/jack.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>

#include "TestPeer.h"

namespace varnok::test {

// A mutex with priority inheritance: whoever holds it runs at the priority of its waiters.
class PiMutex {
 public:
  PiMutex();
  ~PiMutex();
  PiMutex(const PiMutex&) = delete;
  PiMutex& operator=(const PiMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

class JackPeer final : public TestPeer {
 public:
  // What WaitConnected sends round to see a connection live; the sink never records it, and no
  // test sends it (a Song Position Pointer at the very end of a song).
  static inline const Bytes kProbe{0xF2, 0x7F, 0x7F};

  explicit JackPeer(const std::string& client_name = "peer");
  ~JackPeer() override;

  bool Ok() const { return client_ != nullptr; }
  std::string SourceName() const override;
  std::string SinkName() const override;
  void Send(const std::vector<Bytes>& events) override;
  std::vector<Bytes> Take(std::size_t count, std::chrono::milliseconds timeout) override;

  // Sends each event at its own frame offset in one cycle; Take then also reports frames.
  void SendAt(const std::vector<std::pair<uint32_t, Bytes>>& events);
  std::vector<std::pair<uint32_t, Bytes>> TakeTimed(std::size_t count,
                                                    std::chrono::milliseconds timeout);

  void RemoveSource() override { UnregisterSource(); }
  bool WaitConnected(std::chrono::milliseconds timeout) override;
  // For a failure's message: the connections of the source and sink, and the probes seen.
  std::string ConnectionState() const;
  void RestoreSource() override { RegisterSource(); }
  void RemoveSink() override { UnregisterSink(); }
  void RestoreSink() override { RegisterSink(); }
  jack_client_t* Client() const { return client_; }
  // Events the source could not write into its port buffer (more in one cycle than it holds).
  uint64_t WriteFailures() const { return write_failures_.load(); }
  // Events that never left because the source was away or going: sent then, or still queued.
  uint64_t Unsent() const { return unsent_.load(); }
  void UnregisterSource();  // as if the device were pulled
  void RegisterSource();
  void UnregisterSink();
  void RegisterSink();

 private:
  // A wait's end: `timeout` from now, and also as many of the server's cycles as run in that
  // time on a quiet machine, since a message is late only in cycles: a server starved of the
  // processor (2 cores beside busy loops and 8 other test programs) ran 15 cycles in 5 s. A
  // server that stops cycling ends the wait 20 s later.
  class ServerDeadline {
   public:
    ServerDeadline(const JackPeer& peer, std::chrono::milliseconds timeout);
    bool Passed() const;

   private:
    const JackPeer& peer_;
    std::chrono::steady_clock::time_point deadline_, last_;
    uint64_t from_, cycles_due_;
  };

  static int Process(jack_nframes_t frames, void* self);
  jack_client_t* client_ = nullptr;
  // Swapped by the test thread while the process callback runs; never under mu_, since a port
  // call waits for the cycle, and the cycle would wait for mu_.
  std::atomic<jack_port_t*> source_{nullptr};
  std::atomic<jack_port_t*> sink_{nullptr};
  std::atomic<bool> source_quiet_{false};  // the source sends nothing, but its buffer is cleared
  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint64_t> write_failures_{0};
  std::atomic<uint64_t> unsent_{0};
  std::atomic<uint64_t> probes_seen_{0};
  // The process callback takes mu_ on a real-time thread (PipeWire's libjack makes it one): a
  // test thread holding it must not be kept off the processor meanwhile, or the cycle is late
  // and PipeWire drops it, and what it carried.
  PiMutex mu_;
  std::vector<std::pair<uint32_t, Bytes>> pending_;   // frame offset in the next cycle, bytes
  std::vector<std::pair<uint32_t, Bytes>> received_;  // frame offset in its cycle, bytes
};

}  // namespace varnok::test
