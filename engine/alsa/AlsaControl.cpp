// AlsaSystem's control client, on the GUI thread: listing ports, subscribing them to ours (as
// aconnect does), and the system's announcements of ports and clients that come and go.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "AlsaState.h"
#include "CardLocation.h"
#include "Diagnostics.h"

namespace varnok {
namespace {

struct ClientInfoFree {
  void operator()(snd_seq_client_info_t* p) const noexcept { snd_seq_client_info_free(p); }
};
struct PortInfoFree {
  void operator()(snd_seq_port_info_t* p) const noexcept { snd_seq_port_info_free(p); }
};
struct SubscribeFree {
  void operator()(snd_seq_port_subscribe_t* p) const noexcept { snd_seq_port_subscribe_free(p); }
};
using ClientInfo = std::unique_ptr<snd_seq_client_info_t, ClientInfoFree>;
using PortInfoPtr = std::unique_ptr<snd_seq_port_info_t, PortInfoFree>;
using Subscription = std::unique_ptr<snd_seq_port_subscribe_t, SubscribeFree>;

// Null when it cannot be allocated, with the reason noted.
ClientInfo NewClientInfo() {
  snd_seq_client_info_t* p = nullptr;
  if (const int rc = snd_seq_client_info_malloc(&p); rc < 0)
    NoteAlsaFailure("no client record", rc);
  return ClientInfo(p);
}
PortInfoPtr NewPortInfo() {
  snd_seq_port_info_t* p = nullptr;
  if (const int rc = snd_seq_port_info_malloc(&p); rc < 0) NoteAlsaFailure("no port record", rc);
  return PortInfoPtr(p);
}
// A subscription record from sender to dest; null when it cannot be allocated, with the reason
// noted.
Subscription NewSubscription(const snd_seq_addr_t& sender, const snd_seq_addr_t& dest) {
  snd_seq_port_subscribe_t* raw = nullptr;
  if (const int rc = snd_seq_port_subscribe_malloc(&raw); rc < 0) {
    NoteAlsaFailure("no subscription record", rc);
    return nullptr;
  }
  snd_seq_port_subscribe_set_sender(raw, &sender);
  snd_seq_port_subscribe_set_dest(raw, &dest);
  return Subscription(raw);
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
std::string AddressText(const snd_seq_addr_t& a) { return AddressText(a.client, a.port); }

// Why the announcements cannot be watched; false, for WatchAnnouncements to give.
bool Unwatched(const char* what, int rc) {
  NoteAlsaFailure(std::string("the system's announcements cannot be watched: ") + what, rc);
  return false;
}

}  // namespace

// --- what changes -------------------------------------------------------------------------

bool AlsaControl::WatchAnnouncements(int gone) {
  announce_port = snd_seq_create_simple_port(control.get(), "announce",
                                             SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                             SND_SEQ_PORT_TYPE_APPLICATION);
  if (announce_port < 0) return Unwatched("no port for them", announce_port);
  if (const int rc = snd_seq_connect_from(control.get(), announce_port, SND_SEQ_CLIENT_SYSTEM,
                                          SND_SEQ_PORT_SYSTEM_ANNOUNCE);
      rc < 0)
    return Unwatched("the system's announce port refused us", rc);
  notify.reset(::epoll_create1(EPOLL_CLOEXEC));
  unreported.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!notify || !unreported) return Unwatched("no descriptors to watch with", -errno);
  constexpr int kMaxPollFds = 8;
  pollfd watched[kMaxPollFds];
  const int n = snd_seq_poll_descriptors(control.get(), watched, kMaxPollFds - 2, POLLIN);
  if (n <= 0) return Unwatched("the control client gives no descriptors to watch", n);
  watched[n] = {gone, POLLIN, 0};
  watched[n + 1] = {unreported.get(), POLLIN, 0};
  for (int i = 0; i <= n + 1; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = watched[i].fd;
    if (::epoll_ctl(notify.get(), EPOLL_CTL_ADD, watched[i].fd, &ev) < 0)
      return Unwatched("a descriptor cannot be watched", -errno);
  }
  return true;
}

bool AlsaControl::ReadAnnouncements() {
  bool changed = false;
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int rc = snd_seq_event_input(control.get(), &ev);
    if (rc == -ENOSPC) {  // more announcements than the FIFO held: who left is not known
      departures.Missed();
      changed = true;
      continue;
    }
    if (rc == -EAGAIN) break;  // all read
    if (rc < 0) {
      NoteAlsaFailure("the system's announcements cannot be read", rc);
      break;
    }
    if (!ev) continue;
    switch (ev->type) {
      case SND_SEQ_EVENT_CLIENT_EXIT:
        departures.ClientLeft(ev->data.addr.client);
        changed = true;
        break;
      case SND_SEQ_EVENT_PORT_EXIT:
        departures.PortLeft(ev->data.addr);
        changed = true;
        break;
      case SND_SEQ_EVENT_CLIENT_START:
      case SND_SEQ_EVENT_CLIENT_CHANGE:
      case SND_SEQ_EVENT_PORT_START:
      case SND_SEQ_EVENT_PORT_CHANGE:
        changed = true;
        break;
      default:  // subscriptions made and removed, ours included: the lists stay the same
        break;
    }
  }
  ports_changed = ports_changed || changed;
  return changed;
}

void AlsaControl::CatchUp() {
  if (!ReadAnnouncements()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = ::write(unreported.get(), &one, sizeof one);
}

// Whether the sequencer is lost is the relay thread's to say.
SystemChanges AlsaControl::TakeChanges() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(unreported.get(), &count, sizeof count);
  ReadAnnouncements();
  SystemChanges changes;
  changes.ports = std::exchange(ports_changed, false);
  return changes;
}

int AlsaSystem::NotifyFd() const { return state_->control.notify.get(); }
bool AlsaSystem::Lost() const { return state_->relay.lost.load(std::memory_order_acquire); }

SystemChanges AlsaSystem::TakeChanges() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(state_->relay.gone.get(), &count, sizeof count);
  state_->relay.NoteWhyItStopped();
  SystemChanges changes = state_->control.TakeChanges();
  changes.lost = Lost();
  return changes;
}

// --- listing ------------------------------------------------------------------------------

// The kernel ends each walk with -ENOENT, and a client that leaves in the middle of it with
// -ENXIO at its ports: anything else is a listing that failed.
std::optional<std::vector<PortInfo>> AlsaControl::List(Direction direction) {
  const unsigned int caps = direction == Direction::kIn
                                ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
  std::vector<PortInfo> result;
  ClientInfo cinfo = NewClientInfo();
  PortInfoPtr pinfo = NewPortInfo();
  if (!cinfo || !pinfo) return std::nullopt;
  snd_seq_client_info_set_client(cinfo.get(), -1);
  int rc = 0;
  while ((rc = snd_seq_query_next_client(control.get(), cinfo.get())) >= 0) {
    const int c = snd_seq_client_info_get_client(cinfo.get());
    if (c == SND_SEQ_CLIENT_SYSTEM || c == ours.client || c == control_client) continue;
    const std::string client_text = snd_seq_client_info_get_name(cinfo.get());
    // A device's client belongs to its card, and the card sits in a socket; a program's
    // client, or Midi Through, has nothing but its names.
    const std::string location = CardLocation(snd_seq_client_info_get_card(cinfo.get()));
    snd_seq_port_info_set_client(pinfo.get(), c);
    snd_seq_port_info_set_port(pinfo.get(), -1);
    int port_rc = 0;
    while ((port_rc = snd_seq_query_next_port(control.get(), pinfo.get())) >= 0) {
      const unsigned int cap = snd_seq_port_info_get_capability(pinfo.get());
      if ((cap & caps) != caps || (cap & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
      const int p = snd_seq_port_info_get_port(pinfo.get());
      std::string text = client_text + ":" + snd_seq_port_info_get_name(pinfo.get());
      std::string lasting = location.empty() ? text : text + std::string(kPlaceMark) + location;
      result.push_back(
          {.name = std::move(text), .key = AddressText(c, p), .lasting = std::move(lasting)});
    }
    if (port_rc != -ENOENT && port_rc != -ENXIO) {
      NoteAlsaFailure("the ports of client " + std::to_string(c) + " cannot be listed", port_rc);
      return std::nullopt;
    }
  }
  if (rc != -ENOENT) {
    NoteAlsaFailure("the clients cannot be listed", rc);
    return std::nullopt;
  }
  KeepApart(result);
  return result;
}

std::vector<PortInfo> AlsaControl::Listing(Direction direction) {
  CatchUp();  // the exits so far are the listing's past
  ListedAfter(direction) = departures.Count();
  return List(direction).value_or(std::vector<PortInfo>{});
}

std::vector<PortInfo> AlsaSystem::ListPorts(Direction direction) {
  return state_->control.Listing(direction);
}

std::string AlsaSystem::OwnOutputName() const { return state_->client_name + ":out (unconnected)"; }

// --- connecting ---------------------------------------------------------------------------

// True when the port at addr is still the one that the last listing of `direction` gave: nothing
// left that address since, and the port there now is listed under the same names.
std::optional<bool> AlsaControl::StillListed(Direction direction, const snd_seq_addr_t& addr,
                                             const PortInfo& port) {
  CatchUp();
  if (departures.LastAt(addr) > ListedAfter(direction)) return false;
  const auto now = List(direction);
  if (!now) return std::nullopt;
  for (const PortInfo& listed : *now)
    if (listed.key == port.key) return listed.name == port.name && listed.lasting == port.lasting;
  return false;
}

// The kernel answers -ENOENT where the two are not linked, and -EINVAL where the sender has gone.
std::optional<bool> AlsaControl::Subscribed(const snd_seq_addr_t& sender,
                                            const snd_seq_addr_t& dest) {
  const Subscription sub = NewSubscription(sender, dest);
  if (!sub) return std::nullopt;
  const int rc = snd_seq_get_port_subscription(control.get(), sub.get());
  if (rc == 0) return true;
  if (rc == -ENOENT || rc == -EINVAL) return false;
  NoteAlsaFailure(
      "cannot tell whether " + AddressText(sender) + " is subscribed to " + AddressText(dest), rc);
  return std::nullopt;
}

bool AlsaControl::Subscribe(Connection& c, const snd_seq_addr_t& sender,
                            const snd_seq_addr_t& dest) {
  const Subscription sub = NewSubscription(sender, dest);
  if (!sub) return false;
  const int rc = snd_seq_subscribe_port(control.get(), sub.get());
  const std::string what = "cannot subscribe " + AddressText(sender) + " to " + AddressText(dest);
  if (rc == -EBUSY) {
    // Either the user had already made this connection, which is theirs to keep, or another
    // connection holds one of the two ports exclusively.
    const std::optional<bool> there = Subscribed(sender, dest);
    if (!there) return false;
    if (!*there) {
      NoteAlsaFailure(what + ": another connection holds the port for itself");
      return false;
    }
  } else if (rc < 0) {
    NoteAlsaFailure(what, rc);
    return false;
  }
  c = Connection{true, rc >= 0, sender, dest};
  return true;
}

// The kernel answers -ENXIO where a port of the two has gone, which took the subscription with
// it, and -ENOENT where the user undid it meanwhile: nothing left to do either way.
void AlsaControl::Unsubscribe(Connection& c) {
  if (c.active && c.owned) {
    if (const Subscription sub = NewSubscription(c.sender, c.dest)) {
      const int rc = snd_seq_unsubscribe_port(control.get(), sub.get());
      if (rc < 0 && rc != -ENXIO && rc != -ENOENT)
        NoteAlsaFailure(
            "cannot unsubscribe " + AddressText(c.sender) + " from " + AddressText(c.dest), rc);
    }
  }
  c = Connection{};
}

// The port found again may sit at a new address; its old subscription went with it.
MidiSystem::Reattach AlsaControl::Reconnect(Direction direction, const PortInfo& port) {
  using Reattach = MidiSystem::Reattach;
  snd_seq_addr_t other{};
  if (!ParseAddress(port.key, other) || !StillListed(direction, other, port).value_or(false))
    return Reattach::kFailed;
  const Ends ends = Endpoints(direction, other);
  const std::optional<bool> there = Subscribed(ends.sender, ends.dest);
  if (!there) return Reattach::kFailed;
  if (*there) return Reattach::kStillThere;
  Connection& c = ConnectionOf(direction);
  c = Connection{};
  return Subscribe(c, ends.sender, ends.dest) ? Reattach::kMade : Reattach::kFailed;
}

bool AlsaSystem::Connect(Direction direction, const PortInfo& port) {
  AlsaControl& s = state_->control;
  snd_seq_addr_t other{};
  if (s.ConnectionOf(direction).active) return false;
  if (!ParseAddress(port.key, other)) {
    NoteFailure("ALSA: \"" + port.key + "\" is no sequencer address");
    return false;
  }
  const std::optional<bool> listed = s.StillListed(direction, other, port);
  if (!listed) return false;  // the check failed, and says why
  if (!*listed) {
    NoteFailure("ALSA: the port at " + port.key + " is no longer the one listed as \"" + port.name +
                "\"");
    return false;
  }
  if (direction == Direction::kIn && state_->relay.DropPendingInput() == RelayWait::kTimedOut)
    NoteFailure("ALSA: the relay thread did not answer: what waited in our input may be relayed");
  const AlsaControl::Ends ends = s.Endpoints(direction, other);
  return s.Subscribe(s.ConnectionOf(direction), ends.sender, ends.dest);
}

void AlsaSystem::Disconnect(Direction direction) {
  state_->control.Unsubscribe(state_->control.ConnectionOf(direction));
}

MidiSystem::Reattach AlsaSystem::Reconnect(Direction direction, const PortInfo& port) {
  return Lost() ? Reattach::kFailed : state_->control.Reconnect(direction, port);
}

}  // namespace varnok
