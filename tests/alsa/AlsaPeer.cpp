/*
 * Plays both ends of a MIDI connection for the tests. Send writes bytes to the raw device, whose
 * events come back at the bridge port; ReadOne forwards them from the source port and stores what
 * reaches the sink port in received_, which Take hands out. There is no thread here: events move
 * only while Send, Take or WaitConnected runs ReadOne. Both other ports can be removed and
 * restored, with -1 marking one that is away.
 */
#include "AlsaPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace varnok::test {
namespace {

// Must be the raw side of the client named below: Send writes here and waits for the events at the
// port subscribed to that client.
constexpr const char* kRawDevice = "/dev/snd/midiC0D1";
constexpr const char* kRawClient = "Virtual Raw MIDI 0-1";  // its sequencer side
// Non-commercial SysEx, never part of a case.
constexpr uint8_t kSentinel[] = {0xF0, 0x7D, 'V', 'a', 'r', 'n', 'o', 'k', 0xF7};

constexpr unsigned kSource = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kSink = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

int FindClient(snd_seq_t* seq, const char* name) {
  snd_seq_client_info_t* info = nullptr;
  snd_seq_client_info_alloca(&info);
  // The query looks for the next number above this one, so -1 lets the search begin at client 0.
  snd_seq_client_info_set_client(info, -1);
  while (snd_seq_query_next_client(seq, info) >= 0)
    if (std::strcmp(snd_seq_client_info_get_name(info), name) == 0)
      return snd_seq_client_info_get_client(info);
  return -1;
}

}  // namespace

AlsaPeer::AlsaPeer() {
  // Non-blocking mode makes an empty input return -EAGAIN, which ReadOne needs to apply its own
  // timeout.
  if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
    seq_ = nullptr;
    return;
  }
  snd_seq_set_client_name(seq_, "Peer");
  // Send writes a whole batch before it reads anything, so the events pile up in this pool
  // meanwhile.
  snd_seq_set_client_pool_input(seq_, 2000);
  source_ = snd_seq_create_simple_port(seq_, "source", kSource, kType);
  sink_ = snd_seq_create_simple_port(seq_, "sink", kSink, kType);
  bridge_ = snd_seq_create_simple_port(seq_, "bridge", kSink | SND_SEQ_PORT_CAP_NO_EXPORT, kType);
  const int raw_client = FindClient(seq_, kRawClient);
  raw_fd_ = ::open(kRawDevice, O_WRONLY);
  ok_ = decoder_.ok() && source_ >= 0 && sink_ >= 0 && bridge_ >= 0 && raw_client >= 0 && raw_fd_ >= 0 &&
        snd_seq_connect_from(seq_, bridge_, raw_client, 0) == 0;
}

AlsaPeer::~AlsaPeer() {
  if (raw_fd_ >= 0) ::close(raw_fd_);
  if (seq_) snd_seq_close(seq_);
}

// False covers a timeout, an error and any event but the sentinel; got_any is only ever set, so
// callers clear it first.
bool AlsaPeer::ReadOne(int timeout_ms, bool* got_any) {
  snd_seq_event_t* ev = nullptr;
  int rc = snd_seq_event_input(seq_, &ev);
  // Input is tried before polling because the library may already hold events read earlier, which
  // the descriptor would not signal.
  if (rc == -EAGAIN) {
    pollfd fds[4];
    const int n = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
    if (poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return false;
    rc = snd_seq_event_input(seq_, &ev);
  }
  if (rc < 0 || !ev) return false;
  *got_any = true;
  if (ev->dest.port == bridge_) {
    if (ev->type == SND_SEQ_EVENT_SYSEX && ev->data.ext.len == sizeof kSentinel &&
        std::memcmp(ev->data.ext.ptr, kSentinel, sizeof kSentinel) == 0)
      return true;
    if (source_ < 0) return false;  // the source is away: the event goes nowhere
    // A shallow copy: SysEx data still lies in the library's input buffer, so it must go out
    // before the next read.
    snd_seq_event_t out = *ev;
    snd_seq_ev_set_source(&out, static_cast<unsigned char>(source_));
    // Addresses whoever is subscribed to the source port; direct delivery then bypasses any queue.
    snd_seq_ev_set_subs(&out);
    snd_seq_ev_set_direct(&out);
    snd_seq_event_output_direct(seq_, &out);
  } else if (sink_ >= 0 && ev->dest.port == sink_) {
    uint8_t bytes[alsa::EventDecoder::kMaxBytes];
    if (const std::size_t n = decoder_.Decode(*ev, bytes); n > 0)
      received_.emplace_back(bytes, bytes + n);
  }
  return false;
}

void AlsaPeer::Send(const std::vector<Bytes>& events) {
  for (const auto& e : events) {
    [[maybe_unused]] const ssize_t n = ::write(raw_fd_, e.data(), e.size());
  }
  [[maybe_unused]] const ssize_t n = ::write(raw_fd_, kSentinel, sizeof kSentinel);
  // Bounds the wait if the sentinel does not come back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    bool got_any = false;
    if (ReadOne(100, &got_any)) return;
  }
}

// May return fewer than count on timeout, or more if they had already arrived; a count of 0
// returns at once with what is stored.
std::vector<Bytes> AlsaPeer::Take(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received_.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so 0.9 ms left counts as 0 and ends the wait.
    if (left.count() <= 0) break;
    bool got_any = false;
    ReadOne(static_cast<int>(left.count()), &got_any);
  }
  std::vector<Bytes> result;
  result.swap(received_);
  return result;
}

void AlsaPeer::RemoveSource() {
  snd_seq_delete_simple_port(seq_, source_);
  // From here ReadOne discards bridge events, and HasSubscriber reports false.
  source_ = -1;
}

void AlsaPeer::RestoreSource() {
  source_ = snd_seq_create_simple_port(seq_, "source", kSource, kType);
}

void AlsaPeer::RemoveSink() {
  snd_seq_delete_simple_port(seq_, sink_);
  sink_ = -1;
}

void AlsaPeer::RestoreSink() { sink_ = snd_seq_create_simple_port(seq_, "sink", kSink, kType); }

bool AlsaPeer::HasSubscriber(int port, snd_seq_query_subs_type_t type) {
  // Without this, -1 would be cast to port 255.
  if (port < 0) return false;
  snd_seq_query_subscribe_t* query = nullptr;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t root{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                      static_cast<unsigned char>(port)};
  snd_seq_query_subscribe_set_root(query, &root);
  snd_seq_query_subscribe_set_type(query, type);
  // Index 0 asks for the first subscriber; the query fails when there is none.
  snd_seq_query_subscribe_set_index(query, 0);
  return snd_seq_query_port_subscribers(seq_, query) == 0;
}

bool AlsaPeer::WaitConnected(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!HasSubscriber(source_, SND_SEQ_QUERY_SUBS_READ) ||
         !HasSubscriber(sink_, SND_SEQ_QUERY_SUBS_WRITE)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    bool got_any = false;
    ReadOne(2, &got_any);  // keeps what arrives meanwhile
  }
  return true;
}

}  // namespace varnok::test
