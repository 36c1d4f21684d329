/*
 * Runs a private PipeWire daemon as a child process of the test program. The constructor prepares
 * a temporary directory with the configuration and points this process's environment at it, so it
 * has to run before the first JACK client opens; Start then spawns the daemon and waits until a
 * probe client gets in. The process id ties the calls together: it is above zero while a daemon is
 * held and -1 after a stop or a failed start, so one object can stop and start its daemon
 * repeatedly in the same directory.
 */
#include "PipeWireServer.h"

#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "PipeWireProperties.h"
#include "PipeWireVersion.h"
#include "ServerProcess.h"

namespace varnok::test {

namespace {

using namespace std::chrono_literals;

// The name goes between quotes as it is, so it must hold no quote or backslash.
std::string Configuration(const std::string& name, const PipeWireServer::Options& o) {
  // One quantum serves as default, minimum and maximum, and one rate as the only allowed rate,
  // which leaves a client's latency request no range to move in. With the default options a cycle
  // is 256 frames at 48000 Hz, about 5.3 ms.
  const std::string q = std::to_string(o.quantum), rate = std::to_string(o.rate);
  std::string conf =
      "context.properties = {\n"
      "  core.daemon = true\n"
      "  core.name = \"" +
      name +
      "\"\n"
      "  support.dbus = false\n"
      "  default.clock.rate = " +
      rate +
      "\n"
      "  default.clock.allowed-rates = [ " +
      rate +
      " ]\n"
      "  default.clock.quantum = " +
      q +
      "\n"
      "  default.clock.min-quantum = " +
      q +
      "\n"
      "  default.clock.max-quantum = " +
      q +
      "\n"
      "  log.level = 2\n"
      "}\n"
      "context.spa-libs = {\n"
      "  support.* = support/libspa-support\n";
  // Tells the daemon which library holds the api.alsa factories; the bridge object added below
  // cannot be created without it.
  if (o.alsa_bridge) conf += "  api.alsa.* = alsa/libspa-alsa\n";
  conf +=
      "}\n"
      "context.modules = [\n"
      // Real-time data threads, set directly (no RTKit without D-Bus), where the system allows
      // it: without them a cycle whose clients wake late on a loaded machine is dropped, MIDI
      // and all, where jackd would wait.
      "  { name = libpipewire-module-rt\n"
      "    args = { nice.level = -11 rt.prio = 70 rt.time.soft = -1 rt.time.hard = -1 }\n"
      "    flags = [ ifexists nofail ] }\n"
      "  { name = libpipewire-module-protocol-native }\n"
      "  { name = libpipewire-module-metadata }\n"
      "  { name = libpipewire-module-spa-node-factory }\n"
      "  { name = libpipewire-module-client-node }\n"
      "  { name = libpipewire-module-access args = { } }\n"
      "  { name = libpipewire-module-adapter }\n"
      "  { name = libpipewire-module-link-factory }\n"
      "]\n"
      "context.objects = [\n"
      "  { factory = metadata args = { metadata.name = default } }\n"
      // The driver that runs the graph when no device does; JACK clients need one.
      "  { factory = spa-node-factory args = { factory.name = support.node.driver\n"
      "      node.name = Dummy-Driver node.group = pipewire.dummy priority.driver = 20000 } }\n"
      "  { factory = spa-node-factory args = { factory.name = support.node.driver\n"
      "      node.name = Freewheel-Driver priority.driver = 19000\n"
      "      node.group = pipewire.freewheel node.freewheel = true } }\n";
  // Has to be appended while the context.objects list is still open, before the closing bracket.
  if (o.alsa_bridge)
    conf +=
        "  { factory = spa-node-factory args = { factory.name = api.alsa.seq.bridge\n"
        "      node.name = Midi-Bridge } }\n";
  conf += "]\n";
  return conf;
}

}  // namespace

bool PipeWireServer::LibjackIsPipeWire() { return pipewire::LibjackIsPipeWire(); }

int PipeWireServer::LibjackPipeWireVersion() {
  const char* version = jack_get_version_string();
  return version ? pipewire::VersionOf(version) : 0;
}

PipeWireServer::PipeWireServer(std::string name, Options options)
    : name_(std::move(name)), options_(options) {
  // mkdtemp writes the final name over the X's, so the pattern is a string of our own. On failure
  // dir_ stays empty, and Start, Log and the destructor go by that.
  std::string pattern = (std::filesystem::temp_directory_path() / "varnok-pw-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    failure_ = std::string("cannot make a runtime directory: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  // The temporary stream closes at the end of this statement, so the file is complete before Start
  // can run the daemon on it.
  std::ofstream(dir_ + "/pipewire.conf") << Configuration(name_, options_);
  // Every client of this process, the thru's and the test peers', finds this daemon.
  setenv("PIPEWIRE_RUNTIME_DIR", dir_.c_str(), 1);
  // Must be the core.name written in the configuration: clients look for the socket by this name.
  setenv("PIPEWIRE_REMOTE", name_.c_str(), 1);
  // As the program does first thing in main: our client's properties, for the libjack to read.
  pipewire::AskForOurClientProperties();
}

bool PipeWireServer::Start() {
  // Leaves failure_ alone, so the constructor's reason is still there to report.
  if (dir_.empty()) return false;
  if (Running()) return true;
  failure_.clear();
  const std::string log = Log();
  // XDG_RUNTIME_DIR is set for the daemon alone; the test program keeps its own.
  pid_ = SpawnServer({"pipewire", "-c", dir_ + "/pipewire.conf"}, {{"XDG_RUNTIME_DIR", dir_}},
                     "VARNOK_PIPEWIRE_VERBOSE", log, failure_);
  if (pid_ < 0) return false;
  // Takes pid_ by reference and sets it to -1 when the daemon exits early or is killed for taking
  // no client, so Running() is false after a failed start.
  return AwaitJackClient(pid_, "pipewire", "pipewire-bin", log, failure_);
}

void PipeWireServer::Stop(int signal) { StopProcess(pid_, signal); }

void PipeWireServer::Signal(int signal) {
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

PipeWireServer::~PipeWireServer() {
  // The daemon has to be gone before its directory is removed. The error_code overload below keeps
  // a failed removal from throwing out of the destructor.
  Stop(SIGTERM);
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace varnok::test
