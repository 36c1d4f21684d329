// JackSystem, its ports: listing the server's MIDI ports, and connecting ours to them.
#include <cerrno>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "JackPortNames.h"
#include "JackSystem.h"

namespace varnok {

namespace {

// The metadata key of a port's pretty name (JACK_METADATA_PRETTY_NAME).
constexpr const char* kPrettyName = "http://jackaudio.org/metadata/pretty-name";

std::string PrettyName(const jack_port_t* port) {
  char* value = nullptr;
  char* type = nullptr;
  if (jack_get_property(jack_port_uuid(port), kPrettyName, &value, &type) != 0) return {};
  std::string pretty = value ? value : "";
  jack_free(value);
  jack_free(type);
  return pretty;
}

std::vector<std::string> Aliases(const jack_port_t* port) {
  const auto size = static_cast<std::size_t>(jack_port_name_size());
  std::string first(size, '\0'), second(size, '\0');
  char* const buffers[2] = {first.data(), second.data()};
  if (jack_port_get_aliases(port, buffers) <= 0) return {};
  std::vector<std::string> aliases;
  for (const char* alias : buffers)
    if (*alias) aliases.emplace_back(alias);
  return aliases;
}

// Why a connection was not made or undone: "JACK: cannot connect A to B (error 22)".
std::string Refusal(const std::string& what, bool port_gone, int rc) {
  return "JACK: cannot " + what + (port_gone ? ": the port has gone" : "") + " (error " +
         std::to_string(rc) + ")";
}

}  // namespace

// Sources are the ports that give out MIDI (JACK's output ports), destinations those that take it.
std::vector<PortInfo> JackSystem::ListPorts(Direction direction) {
  std::vector<PortInfo> result;
  if (Lost()) return result;
  const bool sources = direction == Direction::kIn;
  const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      sources ? JackPortIsOutput : JackPortIsInput);
  if (!names) return result;
  for (const char** n = names; *n; ++n) {
    jack_port_t* port = jack_port_by_name(client_, *n);
    if (!port) continue;  // gone since the listing
    if (jack_port_is_mine(client_, port)) continue;
    const auto aliases = Aliases(port);
    result.push_back({.name = jack_names::Shown(*n, PrettyName(port), aliases),
                      .key = *n,
                      .lasting = *n,
                      .bridged_from = jack_names::BridgedFrom(*n, aliases, sources)});
  }
  jack_free(names);
  KeepApart(result);
  return result;
}

std::string JackSystem::OwnOutputName() const { return out_name_ + " (unconnected)"; }

JackSystem::Ends JackSystem::Endpoints(Direction direction, const std::string& other) const {
  if (direction == Direction::kIn) return {other.c_str(), in_name_.c_str()};
  return {out_name_.c_str(), other.c_str()};
}

int JackSystem::ConnectTo(Direction direction, const std::string& other, const char* again) {
  const Ends ends = Endpoints(direction, other);
  const int rc = jack_connect(client_, ends.from, ends.to);
  if (rc != 0 && rc != EEXIST)
    NoteFailure(Refusal(std::string("connect ") + ends.from + " to " + ends.to + again,
                        !jack_port_by_name(client_, other.c_str()), rc));
  return rc;
}

bool JackSystem::Connect(Direction direction, const PortInfo& port) {
  if (Lost()) {
    NoteFailure("JACK: the server has gone");
    return false;
  }
  const uint64_t gone = ports_gone_.load(std::memory_order_acquire);
  if (const int rc = ConnectTo(direction, port.key, ""); rc != 0 && rc != EEXIST) return false;
  Connected(direction) = port.key;
  GoneAtConnection(direction) = gone;
  return true;
}

// A port that vanished took its connections with it; only one that is there is disconnected.
// A refusal is a failure only where the connection stays: one that the user undid, or that went
// with its port, meanwhile, leaves nothing to do.
void JackSystem::Disconnect(Direction direction) {
  std::string& other = Connected(direction);
  if (!other.empty() && !Lost() && jack_port_by_name(client_, other.c_str())) {
    const Ends ends = Endpoints(direction, other);
    if (const int rc = jack_disconnect(client_, ends.from, ends.to);
        rc != 0 && jack_port_by_name(client_, other.c_str()) &&
        jack_port_connected_to(Own(direction), other.c_str()))
      NoteFailure(Refusal(std::string("disconnect ") + ends.from + " from " + ends.to, false, rc));
  }
  other.clear();
}

// Called on every change of the ports while the thru runs. The graph a client reads can be a
// cycle behind the server's: a connection just made may not show yet, and one that went with a
// port may still show for the port of that name that came back. So where a port has gone since
// the connection was made, or the graph does not show it, the server is asked: jack_connect
// answers EEXIST where the connection is there, which counts as nothing to do. Otherwise nothing
// can have taken it, and the server is not asked: a request waits on a server that hangs, and
// the GUI thread would not see the program's end meanwhile.
MidiSystem::Reattach JackSystem::Reconnect(Direction direction, const PortInfo& port) {
  if (Lost() || !jack_port_by_name(client_, port.key.c_str())) return Reattach::kFailed;
  const uint64_t gone = ports_gone_.load(std::memory_order_acquire);
  if (gone == GoneAtConnection(direction) && Connected(direction) == port.key &&
      jack_port_connected_to(Own(direction), port.key.c_str()))
    return Reattach::kStillThere;
  const int rc = ConnectTo(direction, port.key, " again");
  if (rc != 0 && rc != EEXIST) return Reattach::kFailed;
  GoneAtConnection(direction) = gone;
  if (rc == EEXIST) return Reattach::kStillThere;
  Connected(direction) = port.key;
  return Reattach::kMade;
}

}  // namespace varnok
