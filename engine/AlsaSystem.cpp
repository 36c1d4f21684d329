#include "AlsaSystem.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace varnok {
namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";

// RAII for the libasound objects used here.
struct SeqClose {
  void operator()(snd_seq_t* s) const noexcept { snd_seq_close(s); }
};
struct MidiEventFree {
  void operator()(snd_midi_event_t* d) const noexcept { snd_midi_event_free(d); }
};
struct ClientInfoFree {
  void operator()(snd_seq_client_info_t* p) const noexcept { snd_seq_client_info_free(p); }
};
struct PortInfoFree {
  void operator()(snd_seq_port_info_t* p) const noexcept { snd_seq_port_info_free(p); }
};
struct SubscribeFree {
  void operator()(snd_seq_port_subscribe_t* p) const noexcept { snd_seq_port_subscribe_free(p); }
};
using SeqHandle = std::unique_ptr<snd_seq_t, SeqClose>;
using MidiEvent = std::unique_ptr<snd_midi_event_t, MidiEventFree>;
using ClientInfo = std::unique_ptr<snd_seq_client_info_t, ClientInfoFree>;
using PortInfoPtr = std::unique_ptr<snd_seq_port_info_t, PortInfoFree>;
using Subscription = std::unique_ptr<snd_seq_port_subscribe_t, SubscribeFree>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  void reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

ClientInfo NewClientInfo() {
  snd_seq_client_info_t* p = nullptr;
  snd_seq_client_info_malloc(&p);
  return ClientInfo(p);
}
PortInfoPtr NewPortInfo() {
  snd_seq_port_info_t* p = nullptr;
  snd_seq_port_info_malloc(&p);
  return PortInfoPtr(p);
}

SeqHandle OpenSequencer(const std::string& name) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
  SeqHandle handle(seq);
  if (snd_seq_set_client_name(seq, name.c_str()) < 0) return nullptr;
  return handle;
}

// "client:port" as PortInfo.key holds it.
bool ParseAddress(std::string_view key, snd_seq_addr_t& addr) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return false;
  int client = -1;
  int port = -1;
  const char* end = key.data() + key.size();
  auto r1 = std::from_chars(key.data(), key.data() + colon, client);
  auto r2 = std::from_chars(key.data() + colon + 1, end, port);
  if (r1.ec != std::errc{} || r1.ptr != key.data() + colon || r2.ec != std::errc{} ||
      r2.ptr != end || client < 0 || client > 255 || port < 0 || port > 255)
    return false;
  addr.client = static_cast<unsigned char>(client);
  addr.port = static_cast<unsigned char>(port);
  return true;
}

std::string AddressText(int client, int port) {
  return std::to_string(client) + ":" + std::to_string(port);
}

// The sequencer's event type for a status byte; NONE where it has none (0xF4, 0xF5, 0xFD, and
// SysEx, which is never sent).
snd_seq_event_type_t EventTypeFor(uint8_t status) noexcept {
  static constexpr snd_seq_event_type_t kChannel[8] = {
      SND_SEQ_EVENT_NOTEOFF,    SND_SEQ_EVENT_NOTEON,    SND_SEQ_EVENT_KEYPRESS,
      SND_SEQ_EVENT_CONTROLLER, SND_SEQ_EVENT_PGMCHANGE, SND_SEQ_EVENT_CHANPRESS,
      SND_SEQ_EVENT_PITCHBEND,  SND_SEQ_EVENT_NONE};
  static constexpr snd_seq_event_type_t kSystem[16] = {
      SND_SEQ_EVENT_NONE,  SND_SEQ_EVENT_QFRAME, SND_SEQ_EVENT_SONGPOS,      SND_SEQ_EVENT_SONGSEL,
      SND_SEQ_EVENT_NONE,  SND_SEQ_EVENT_NONE,   SND_SEQ_EVENT_TUNE_REQUEST, SND_SEQ_EVENT_NONE,
      SND_SEQ_EVENT_CLOCK, SND_SEQ_EVENT_TICK,   SND_SEQ_EVENT_START,        SND_SEQ_EVENT_CONTINUE,
      SND_SEQ_EVENT_STOP,  SND_SEQ_EVENT_NONE,   SND_SEQ_EVENT_SENSING,      SND_SEQ_EVENT_RESET};
  if (status < 0x80) return SND_SEQ_EVENT_NONE;
  return status < 0xF0 ? kChannel[(status >> 4) & 0x07] : kSystem[status & 0x0F];
}

// The short message as a sequencer event; false for a status the sequencer cannot carry.
// Note On with velocity 0 stays a Note On.
bool EncodeShortMessage(const ShortMessage& m, snd_seq_event_t& ev) noexcept {
  const snd_seq_event_type_t type = EventTypeFor(m.status);
  if (type == SND_SEQ_EVENT_NONE) return false;
  ev.type = type;
  const auto channel = static_cast<unsigned char>(m.status < 0xF0 ? m.status & 0x0F : 0);
  const int d1 = m.data1 & 0x7F;
  const int d2 = m.data2 & 0x7F;
  if (type == SND_SEQ_EVENT_NOTEOFF || type == SND_SEQ_EVENT_NOTEON ||
      type == SND_SEQ_EVENT_KEYPRESS) {
    ev.data.note.channel = channel;
    ev.data.note.note = static_cast<unsigned char>(d1);
    ev.data.note.velocity = static_cast<unsigned char>(d2);
    return true;
  }
  ev.data.control.channel = channel;
  if (type == SND_SEQ_EVENT_CONTROLLER) {
    ev.data.control.param = static_cast<unsigned int>(d1);
    ev.data.control.value = d2;
  } else if (type == SND_SEQ_EVENT_PITCHBEND) {
    ev.data.control.value = ((d2 << 7) | d1) - 8192;
  } else if (type == SND_SEQ_EVENT_SONGPOS) {
    ev.data.control.value = (d2 << 7) | d1;
  } else {
    ev.data.control.value = d1;  // program, pressure, quarter frame, song; unused otherwise
  }
  return true;
}

}  // namespace

struct AlsaSystem::State {
  explicit State(Relay& r) : relay(r) {}

  Relay& relay;
  std::string client_name;
  int input_pool = 0;
  SeqHandle seq;      // relay thread only, once it runs
  SeqHandle control;  // GUI thread
  MidiEvent decoder;  // relay thread only
  FileDescriptor wake;
  int client = -1;
  int in_port = -1;
  int out_port = -1;
  int control_client = -1;
  int announce_port = -1;  // on the control client: receives the system's announcements

  FileDescriptor notify;  // epoll over the control handle and `gone`
  FileDescriptor gone;    // eventfd: the relay thread found the sequencer gone
  std::atomic<bool> lost{false};

  static constexpr int kMaxPollFds = 8;
  pollfd fds[kMaxPollFds] = {};
  int nfds = 0;

  // Odd while the relay thread handles an event, even between events.
  std::atomic<uint32_t> epoch{0};
  // Requests to the relay thread, each with a wake-up on the eventfd.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> drop_requested{0};  // discard what waits in our input
  std::atomic<uint32_t> drop_done{0};
  std::thread thread;

  // What we subscribed; owned = false when the subscription was already there.
  struct Connection {
    bool active = false;
    bool owned = false;
    snd_seq_addr_t sender{};
    snd_seq_addr_t dest{};
  };
  Connection source;
  Connection destination;

  void Run() noexcept;
  void Wake() noexcept;
  void DropPendingInput();
  void DrainInput() noexcept;
  void HandleEvent(const snd_seq_event_t& ev) noexcept;
  bool Send(const ShortMessage& m) noexcept;

  std::vector<PortInfo> List(unsigned int caps);
  bool StillNamed(const snd_seq_addr_t& addr, const std::string& listed);
  bool Subscribe(Connection& c, const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  bool Subscribed(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest);
  bool Reconnect(Connection& c, const PortInfo& port, bool as_sender);
  bool WatchAnnouncements();
  void Unsubscribe(Connection& c);
};

// --- the relay thread ---------------------------------------------------------------------

void AlsaSystem::State::Run() noexcept {
  int count = nfds;
  for (;;) {
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      uint64_t count_read = 0;
      [[maybe_unused]] const ssize_t got = ::read(fds[0].fd, &count_read, sizeof count_read);
      if (stop.load(std::memory_order_acquire)) return;
      const uint32_t requested = drop_requested.load(std::memory_order_acquire);
      if (drop_done.load(std::memory_order_relaxed) != requested) {
        snd_seq_drop_input(seq.get());  // our user-space buffer and the kernel FIFO
        drop_done.store(requested, std::memory_order_release);
      }
      relay.ServiceRelease([this](const ShortMessage& m) noexcept { return Send(m); });
    }
    bool failed = false;
    for (int i = 1; i < count; ++i)
      failed |= (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (failed) {
      count = 1;  // the sequencer is gone: only wait to be closed
      lost.store(true, std::memory_order_release);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(gone.get(), &one, sizeof one);
      continue;
    }
    DrainInput();
  }
}

void AlsaSystem::State::DrainInput() noexcept {
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int rc = snd_seq_event_input(seq.get(), &ev);
    if (rc == -ENOSPC) {  // the kernel FIFO overflowed and was cleared; read on
      relay.Counters().overruns.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (rc < 0) return;  // -EAGAIN: nothing more to read
    if (ev) HandleEvent(*ev);
  }
}

void AlsaSystem::State::HandleEvent(const snd_seq_event_t& ev) noexcept {
  epoch.fetch_add(1, std::memory_order_relaxed);
  // Pairs with the fence in SyncRelay: either it sees this event begun, or this event sees the
  // open flag it cleared.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (ev.type != SND_SEQ_EVENT_SYSEX) {  // SysEx never passes, and its bytes stay out of the parser
    unsigned char bytes[32];
    const long n = snd_midi_event_decode(decoder.get(), bytes, sizeof bytes, &ev);
    // n < 0: an event with no MIDI meaning (port and client notices, echo, queue control...)
    if (n > 0) {
      relay.IntakeBytes(bytes, static_cast<std::size_t>(n),
                        [this](const ShortMessage& m) noexcept { return Send(m); });
    }
  }
  epoch.fetch_add(1, std::memory_order_release);
}

void AlsaSystem::WakeRelay() { state_->Wake(); }

void AlsaSystem::State::Wake() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
}

// Events that waited in our input while it was closed belong to an earlier opening: the relay
// thread discards them before a new source is connected. Bounded wait; GUI thread.
void AlsaSystem::State::DropPendingInput() {
  const uint32_t request = drop_requested.fetch_add(1, std::memory_order_acq_rel) + 1;
  Wake();
  const auto deadline = std::chrono::steady_clock::now() + kRelayWaitLimit;
  while (drop_done.load(std::memory_order_acquire) != request &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool AlsaSystem::State::Send(const ShortMessage& m) noexcept {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if (!EncodeShortMessage(m, ev)) return false;
  snd_seq_ev_set_source(&ev, static_cast<unsigned char>(out_port));
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  return snd_seq_event_output_direct(seq.get(), &ev) >= 0;
}

// --- opening and closing ------------------------------------------------------------------

AlsaSystem::AlsaSystem() : state_(std::make_unique<State>(relay_)) {}

std::unique_ptr<AlsaSystem> AlsaSystem::Open(std::string_view client_name, int input_pool) {
  // libasound reports a missing device on stderr; without a sequencer we stay silent.
  if (::access(kSequencerDevice, R_OK | W_OK) != 0) return nullptr;

  std::unique_ptr<AlsaSystem> self(new AlsaSystem);
  State& s = *self->state_;
  s.client_name = std::string(client_name);
  s.input_pool = input_pool;
  s.seq = OpenSequencer(s.client_name);
  s.control = OpenSequencer(s.client_name + " (control)");
  if (!s.seq || !s.control) return nullptr;
  snd_seq_t* seq = s.seq.get();
  s.client = snd_seq_client_id(seq);
  s.control_client = snd_seq_client_id(s.control.get());
  const unsigned int type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
  s.in_port = snd_seq_create_simple_port(
      seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
  s.out_port = snd_seq_create_simple_port(seq, "out",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
  if (s.client < 0 || s.control_client < 0 || s.in_port < 0 || s.out_port < 0) return nullptr;
  // A larger kernel FIFO absorbs bursts; a refusal only leaves the default.
  if (input_pool > 0) snd_seq_set_client_pool_input(seq, static_cast<size_t>(input_pool));

  snd_midi_event_t* decoder = nullptr;
  if (snd_midi_event_new(32, &decoder) < 0) return nullptr;
  s.decoder.reset(decoder);
  snd_midi_event_no_status(decoder, 1);  // every message with its status: no running status

  s.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (s.wake.get() < 0 || !s.WatchAnnouncements()) return nullptr;
  s.fds[0] = {s.wake.get(), POLLIN, 0};
  const int n = snd_seq_poll_descriptors(seq, s.fds + 1, State::kMaxPollFds - 1, POLLIN);
  if (n <= 0) return nullptr;
  s.nfds = 1 + n;

  try {
    s.thread = std::thread([&s] { s.Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  // Real-time priority where the system grants it; ordinary scheduling otherwise.
  sched_param param{};
  param.sched_priority = 10;
  pthread_setschedparam(s.thread.native_handle(), SCHED_FIFO, &param);
  return self;
}

AlsaSystem::~AlsaSystem() {
  State& s = *state_;
  if (s.thread.joinable()) {
    s.stop.store(true, std::memory_order_release);
    s.Wake();
    s.thread.join();
  }
  // Closing our client drops its ports and every subscription to them.
}

std::unique_ptr<MidiSystem> AlsaSystem::Reopen() {
  auto fresh = Open(state_->client_name, state_->input_pool);
  if (fresh) fresh->SetStandsInForJack(StandsInForJack());
  return fresh;
}

// --- what changes -------------------------------------------------------------------------

bool AlsaSystem::State::WatchAnnouncements() {
  announce_port = snd_seq_create_simple_port(control.get(), "announce",
                                             SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                             SND_SEQ_PORT_TYPE_APPLICATION);
  if (announce_port < 0 || snd_seq_connect_from(control.get(), announce_port, SND_SEQ_CLIENT_SYSTEM,
                                                SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
    return false;
  gone.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  notify.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (gone.get() < 0 || notify.get() < 0) return false;
  pollfd watched[kMaxPollFds];
  const int n = snd_seq_poll_descriptors(control.get(), watched, kMaxPollFds - 1, POLLIN);
  if (n <= 0) return false;
  watched[n] = {gone.get(), POLLIN, 0};
  for (int i = 0; i <= n; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = watched[i].fd;
    if (::epoll_ctl(notify.get(), EPOLL_CTL_ADD, watched[i].fd, &ev) < 0) return false;
  }
  return true;
}

int AlsaSystem::NotifyFd() const { return state_->notify.get(); }
bool AlsaSystem::Lost() const { return state_->lost.load(std::memory_order_acquire); }

SystemChanges AlsaSystem::TakeChanges() {
  State& s = *state_;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(s.gone.get(), &count, sizeof count);
  SystemChanges changes;
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int rc = snd_seq_event_input(s.control.get(), &ev);
    if (rc == -ENOSPC) {  // more announcements than the FIFO held: something changed
      changes.ports = true;
      continue;
    }
    if (rc < 0) break;  // -EAGAIN: all read
    if (!ev) continue;
    switch (ev->type) {
      case SND_SEQ_EVENT_CLIENT_START:
      case SND_SEQ_EVENT_CLIENT_EXIT:
      case SND_SEQ_EVENT_CLIENT_CHANGE:
      case SND_SEQ_EVENT_PORT_START:
      case SND_SEQ_EVENT_PORT_EXIT:
      case SND_SEQ_EVENT_PORT_CHANGE:
        changes.ports = true;
        break;
      default:  // subscriptions made and removed, ours included: the lists stay the same
        break;
    }
  }
  changes.lost = Lost();
  return changes;
}

bool AlsaSystem::State::Subscribed(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) {
  snd_seq_port_subscribe_t* raw = nullptr;
  if (snd_seq_port_subscribe_malloc(&raw) < 0) return false;
  Subscription sub(raw);
  snd_seq_port_subscribe_set_sender(raw, &sender);
  snd_seq_port_subscribe_set_dest(raw, &dest);
  return snd_seq_get_port_subscription(control.get(), raw) == 0;
}

// The port found again may sit at a new address; its old subscription went with it.
bool AlsaSystem::State::Reconnect(Connection& c, const PortInfo& port, bool as_sender) {
  snd_seq_addr_t other{};
  if (lost.load(std::memory_order_acquire) || !ParseAddress(port.key, other) ||
      !StillNamed(other, port.name))
    return false;
  const snd_seq_addr_t ours{static_cast<unsigned char>(client),
                            static_cast<unsigned char>(as_sender ? in_port : out_port)};
  const snd_seq_addr_t& sender = as_sender ? other : ours;
  const snd_seq_addr_t& dest = as_sender ? ours : other;
  if (Subscribed(sender, dest)) return false;
  c = Connection{};
  return Subscribe(c, sender, dest);
}

bool AlsaSystem::ReconnectSource(const PortInfo& port) {
  return state_->Reconnect(state_->source, port, true);
}

bool AlsaSystem::ReconnectDestination(const PortInfo& port) {
  return state_->Reconnect(state_->destination, port, false);
}

int AlsaSystem::ClientId() const noexcept { return state_->client; }
int AlsaSystem::InputPort() const noexcept { return state_->in_port; }
int AlsaSystem::OutputPort() const noexcept { return state_->out_port; }
int AlsaSystem::ControlClientId() const noexcept { return state_->control_client; }

// --- listing ------------------------------------------------------------------------------

std::vector<PortInfo> AlsaSystem::State::List(unsigned int caps) {
  std::vector<PortInfo> result;
  ClientInfo cinfo = NewClientInfo();
  PortInfoPtr pinfo = NewPortInfo();
  if (!cinfo || !pinfo) return result;
  snd_seq_client_info_set_client(cinfo.get(), -1);
  while (snd_seq_query_next_client(control.get(), cinfo.get()) >= 0) {
    const int c = snd_seq_client_info_get_client(cinfo.get());
    if (c == SND_SEQ_CLIENT_SYSTEM || c == client || c == control_client) continue;
    const std::string client_text = snd_seq_client_info_get_name(cinfo.get());
    snd_seq_port_info_set_client(pinfo.get(), c);
    snd_seq_port_info_set_port(pinfo.get(), -1);
    while (snd_seq_query_next_port(control.get(), pinfo.get()) >= 0) {
      const unsigned int cap = snd_seq_port_info_get_capability(pinfo.get());
      if ((cap & caps) != caps || (cap & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
      const int p = snd_seq_port_info_get_port(pinfo.get());
      result.push_back({.name = client_text + ":" + snd_seq_port_info_get_name(pinfo.get()),
                        .key = AddressText(c, p)});
    }
  }
  KeepApart(result);  // StillNamed knows the form this gives
  return result;
}

std::vector<PortInfo> AlsaSystem::ListSources() {
  return state_->List(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

std::vector<PortInfo> AlsaSystem::ListDestinations() {
  return state_->List(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
}

std::string AlsaSystem::OwnOutputName() const { return state_->client_name + ":out (unconnected)"; }

// --- connecting ---------------------------------------------------------------------------

// True when the port at addr is still the one listed under that text: sequencer addresses are
// reused, and a new client at an old address must not be opened in the old one's place.
bool AlsaSystem::State::StillNamed(const snd_seq_addr_t& addr, const std::string& listed) {
  ClientInfo cinfo = NewClientInfo();
  PortInfoPtr pinfo = NewPortInfo();
  if (!cinfo || !pinfo) return false;
  if (snd_seq_get_any_client_info(control.get(), addr.client, cinfo.get()) < 0 ||
      snd_seq_get_any_port_info(control.get(), addr.client, addr.port, pinfo.get()) < 0)
    return false;
  const std::string text = std::string(snd_seq_client_info_get_name(cinfo.get())) + ":" +
                           snd_seq_port_info_get_name(pinfo.get());
  return listed == text || listed == text + " [" + AddressText(addr.client, addr.port) + "]";
}

bool AlsaSystem::State::Subscribe(Connection& c, const snd_seq_addr_t& sender,
                                  const snd_seq_addr_t& dest) {
  snd_seq_port_subscribe_t* raw = nullptr;
  if (snd_seq_port_subscribe_malloc(&raw) < 0) return false;
  Subscription sub(raw);
  snd_seq_port_subscribe_set_sender(raw, &sender);
  snd_seq_port_subscribe_set_dest(raw, &dest);
  const int rc = snd_seq_subscribe_port(control.get(), raw);
  if (rc < 0 && rc != -EBUSY) return false;
  // -EBUSY: the user had already made this connection; it is theirs to keep.
  c = Connection{true, rc >= 0, sender, dest};
  return true;
}

void AlsaSystem::State::Unsubscribe(Connection& c) {
  if (c.active && c.owned) {
    snd_seq_port_subscribe_t* raw = nullptr;
    if (snd_seq_port_subscribe_malloc(&raw) >= 0) {
      Subscription sub(raw);
      snd_seq_port_subscribe_set_sender(raw, &c.sender);
      snd_seq_port_subscribe_set_dest(raw, &c.dest);
      snd_seq_unsubscribe_port(control.get(), raw);  // fails only if the other port is gone
    }
  }
  c = Connection{};
}

bool AlsaSystem::ConnectSource(const PortInfo& source) {
  State& s = *state_;
  snd_seq_addr_t sender{};
  if (s.source.active || !ParseAddress(source.key, sender) || !s.StillNamed(sender, source.name))
    return false;
  s.DropPendingInput();
  const snd_seq_addr_t dest{static_cast<unsigned char>(s.client),
                            static_cast<unsigned char>(s.in_port)};
  return s.Subscribe(s.source, sender, dest);
}

bool AlsaSystem::ConnectDestination(const PortInfo* destination) {
  State& s = *state_;
  if (!destination) return true;  // our own output, left for the user to patch
  snd_seq_addr_t dest{};
  if (s.destination.active || !ParseAddress(destination->key, dest) ||
      !s.StillNamed(dest, destination->name))
    return false;
  const snd_seq_addr_t sender{static_cast<unsigned char>(s.client),
                              static_cast<unsigned char>(s.out_port)};
  return s.Subscribe(s.destination, sender, dest);
}

void AlsaSystem::DisconnectSource() { state_->Unsubscribe(state_->source); }
void AlsaSystem::DisconnectDestination() { state_->Unsubscribe(state_->destination); }

void AlsaSystem::SyncRelay() {
  State& s = *state_;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint32_t seen = s.epoch.load(std::memory_order_acquire);
  if ((seen & 1u) == 0) return;  // between events: the next one sees the cleared flag
  const auto deadline = std::chrono::steady_clock::now() + kRelayWaitLimit;
  while (s.epoch.load(std::memory_order_acquire) == seen &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace varnok
