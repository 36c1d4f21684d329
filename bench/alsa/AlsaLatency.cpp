// The latency of thru processes on the ALSA sequencer: our relay in a process of its own, beside
// the least a thru process can do (the floor thru) and two peers (a thru on RtMidi, and midish),
// with a direct subscription through the kernel's "Midi Through" port (client 14) for scale.
//
// This program is the source and the sink: a probe client sends one Note On or Note Off at a
// time and waits for it to come back, through each path in turn (the order rotates every round),
// so that every path sees the same machine. Every thru is a process between the probe's port for
// it and the probe's input, as a user runs a thru between two programs. Under software emulation
// the absolute times are inflated by the cost of crossing processes; the ratio to the floor thru
// is the figure to quote. Use one guest CPU (the bench_alsa_vm target does): with two, a wake-up
// on the other, idle vCPU costs milliseconds of emulation. Every thru runs at the real-time
// priority our relay thread takes for itself (see Child::Start).
//
//   alsa_latency [--trips N] [--floor PROGRAM] [--relay PROGRAM] [--rtmidi PROGRAM]
//                [--midish PROGRAM]
//   (N round trips on each path, default 5000; the floor is needed for the ratios; a path whose
//    program is not given is not measured. Run it in the VM: the bench_alsa_vm target, which
//    runs 10000.)

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kOut = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kIn = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
constexpr const char* kProbeName = "Latency Probe";
constexpr int kThruPriority = 10;  // as AlsaSystem's relay thread

// A child process; stopped (SIGTERM, then SIGKILL after two seconds) when this goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] with argv; with `input`, that text is written to its standard input, which
  // stays open until the child is stopped (midish quits at the end of its input), and what the
  // child prints goes nowhere (midish talks to a user).
  bool Start(const std::vector<std::string>& argv, const std::string* input = nullptr) {
    int pipe_fds[2] = {-1, -1};
    if (input && ::pipe(pipe_fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // Every thru runs at the real-time priority our relay thread takes for itself, so that
      // the paths differ in what the thrus do, not in how they are scheduled: on one CPU a
      // thru that is not preempted by the woken probe finishes its loop before the probe runs.
      sched_param param{};
      param.sched_priority = kThruPriority;
      sched_setscheduler(0, SCHED_FIFO, &param);
      if (input) {
        ::dup2(pipe_fds[0], STDIN_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      std::fprintf(stderr, "alsa_latency: cannot run %s: %s\n", args[0], std::strerror(errno));
      ::_exit(127);
    }
    if (input) {
      ::close(pipe_fds[0]);
      stdin_ = pipe_fds[1];
      if (::write(stdin_, input->data(), input->size()) != static_cast<ssize_t>(input->size()))
        return false;
    }
    return true;
  }
  // True while the child runs.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  ~Child() {
    if (stdin_ >= 0) ::close(stdin_);
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Running() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

struct Stats {
  double median, p99, max;
};

Stats Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
  };
  return {at(0.5), at(0.99), us.back()};
}

// One measured path: the probe's port that sends into it, and the client its events come from.
struct Path {
  std::string label;
  int port = -1;
  int from_client = -1;
  std::vector<double> us;
  int lost = 0;
};

class Probe {
 public:
  bool Open() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_set_client_name(seq_, kProbeName);
    in_ = snd_seq_create_simple_port(seq_, "in", kIn, kType);
    return in_ >= 0;
  }
  ~Probe() {
    if (seq_) snd_seq_close(seq_);
  }

  int NewPort(const std::string& name) {
    return snd_seq_create_simple_port(seq_, name.c_str(), kOut, kType);
  }

  // The first port of the client whose name starts with `client_prefix` that has all of `caps`;
  // waits up to ten seconds for it to appear.
  std::optional<snd_seq_addr_t> FindPort(std::string_view client_prefix, unsigned caps) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    snd_seq_client_info_t* cinfo = nullptr;
    snd_seq_port_info_t* pinfo = nullptr;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    do {
      snd_seq_client_info_set_client(cinfo, -1);
      while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
        if (std::string_view(snd_seq_client_info_get_name(cinfo)).rfind(client_prefix, 0) != 0)
          continue;
        snd_seq_port_info_set_client(pinfo, snd_seq_client_info_get_client(cinfo));
        snd_seq_port_info_set_port(pinfo, -1);
        while (snd_seq_query_next_port(seq_, pinfo) >= 0)
          if ((snd_seq_port_info_get_capability(pinfo) & caps) == caps)
            return *snd_seq_port_info_get_addr(pinfo);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  bool Connect(int port, const snd_seq_addr_t& thru_in, const snd_seq_addr_t& thru_out) {
    return snd_seq_connect_to(seq_, port, thru_in.client, thru_in.port) == 0 &&
           snd_seq_connect_from(seq_, in_, thru_out.client, thru_out.port) == 0;
  }

  // Round trips until one comes back, for up to twenty seconds: the path is ready. On another
  // channel than the measured trips, so that a late answer cannot be taken for one of those.
  bool Ready(Path& path) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (int n = 0; Clock::now() < deadline; n += 2) {
      if (RoundTrip(path, n, 200, 1) >= 0 && RoundTrip(path, n + 1, 200, 1) >= 0) return true;
    }
    return false;
  }

  // One round trip: trip n is a Note On if even, the Note Off of the same key if odd. In
  // microseconds; negative if it did not come back within timeout_ms.
  double RoundTrip(const Path& path, int n, int timeout_ms, unsigned char channel = 0) {
    const bool on = (n & 1) == 0;
    const auto key = static_cast<unsigned char>(36 + (n / 2) % 48);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (on)
      snd_seq_ev_set_noteon(&ev, channel, key, 100);
    else
      snd_seq_ev_set_noteoff(&ev, channel, key, 64);
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(path.port));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    if (snd_seq_event_output_direct(seq_, &ev) < 0) return -1;
    for (;;) {
      snd_seq_event_t* got = nullptr;
      const int rc = snd_seq_event_input(seq_, &got);
      if (rc >= 0 && got && got->source.client == path.from_client &&
          Matches(*got, channel, on, key))
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (rc >= 0 || rc == -ENOSPC) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) return -1;
      pollfd fds[4];
      const int count = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
      if (::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left) + 1) < 0) return -1;
    }
  }

  int client() const { return snd_seq_client_id(seq_); }

 private:
  // A thru may turn a Note Off into a Note On with velocity 0; both count as the same message.
  static bool Matches(const snd_seq_event_t& ev, unsigned char channel, bool on,
                      unsigned char key) {
    if (ev.data.note.channel != channel || ev.data.note.note != key) return false;
    const bool is_on = ev.type == SND_SEQ_EVENT_NOTEON && ev.data.note.velocity != 0;
    const bool is_off = ev.type == SND_SEQ_EVENT_NOTEOFF ||
                        (ev.type == SND_SEQ_EVENT_NOTEON && ev.data.note.velocity == 0);
    return on ? is_on : is_off;
  }

  snd_seq_t* seq_ = nullptr;
  int in_ = -1;
};

struct Options {
  int trips = 5000;
  std::string floor, relay, rtmidi, midish;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (a == "--trips")
      o.trips = std::max(100, std::atoi(value));
    else if (a == "--floor")
      o.floor = value;
    else if (a == "--relay")
      o.relay = value;
    else if (a == "--rtmidi")
      o.rtmidi = value;
    else if (a == "--midish")
      o.midish = value;
    else
      return false;
  }
  return !o.floor.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: alsa_latency [--trips N] --floor PROGRAM [--relay PROGRAM] "
                 "[--rtmidi PROGRAM] [--midish PROGRAM]\n");
    return 2;
  }
  Probe probe;
  if (::access("/dev/snd/seq", R_OK | W_OK) != 0 || !probe.Open()) {
    std::fprintf(stderr,
                 "alsa_latency: no sequencer with Midi Through; run it in the VM "
                 "(the bench_alsa_vm target)\n");
    return 1;
  }

  // The paths in the order printed; the floor first after the direct one.
  std::vector<Path> paths;
  std::vector<std::string> not_measured;
  std::vector<Child> children(4);
  auto add = [&](const std::string& label, const std::string& port_name,
                 const snd_seq_addr_t& thru_in, const snd_seq_addr_t& thru_out) {
    Path p;
    p.label = label;
    p.port = probe.NewPort(port_name);
    p.from_client = thru_out.client;
    if (p.port < 0 || !probe.Connect(p.port, thru_in, thru_out) || !probe.Ready(p)) {
      not_measured.push_back(label + ": no round trip came back");
      return;
    }
    paths.push_back(std::move(p));
  };
  // A thru whose ports the probe subscribes, found by its client name once it has started.
  auto add_process = [&](Child& child, const std::string& label,
                         const std::vector<std::string>& command, std::string_view in_client,
                         std::string_view out_client, const std::string* input = nullptr) {
    if (!child.Start(command, input)) {
      not_measured.push_back(label + ": cannot start " + command[0]);
      return;
    }
    const auto in = probe.FindPort(in_client, kIn);
    const auto out = probe.FindPort(out_client, kOut);
    if (!in || !out) {
      not_measured.push_back(label + ": its ports did not appear" +
                             (child.Running() ? "" : " (it exited)"));
      return;
    }
    add(label, "to " + label, *in, *out);
  };

  add("direct, Midi Through 14:0", "to through", {14, 0}, {14, 0});
  const std::size_t floor_index = paths.size();
  add_process(children[0], "floor thru", {opt.floor, "Floor Thru"}, "Floor Thru", "Floor Thru");
  const bool have_floor = paths.size() == floor_index + 1;
  if (!opt.relay.empty()) {
    // Our relay opens its own ports by name, as the window does.
    const std::string via = std::string(kProbeName) + ":to our relay";
    const int port = probe.NewPort("to our relay");
    if (port < 0 ||
        !children[1].Start({opt.relay, "Relay Thru", via, std::string(kProbeName) + ":in"})) {
      not_measured.push_back("our relay: cannot start " + opt.relay);
    } else if (const auto out = probe.FindPort("Relay Thru", kOut); !out) {
      not_measured.push_back("our relay: its ports did not appear");
    } else {
      Path p;
      p.label = "our relay";
      p.port = port;
      p.from_client = out->client;
      if (probe.Ready(p))
        paths.push_back(std::move(p));
      else
        not_measured.push_back("our relay: no round trip came back");
    }
  }
  if (!opt.rtmidi.empty())
    add_process(children[2], "RtMidi thru", {opt.rtmidi, "RtMidi Thru"}, "RtMidi Thru In",
                "RtMidi Thru Out");
  if (!opt.midish.empty()) {
    // Batch mode, one device that other clients subscribe to, then idle performance: input
    // through the (empty) filter to the output. midish quits at the end of its input.
    static const std::string commands = "dnew 0 nil rw\ni\n";
    add_process(children[3], "midish", {opt.midish, "-b"}, "midish", "midish", &commands);
  }
  if (!have_floor) {
    std::fprintf(stderr, "alsa_latency: the floor thru did not run\n");
    for (const auto& why : not_measured) std::fprintf(stderr, "  %s\n", why.c_str());
    return 1;
  }

  const int warm_up = 200;
  for (Path& p : paths) p.us.reserve(static_cast<std::size_t>(opt.trips));
  for (int i = 0; i < warm_up + opt.trips; ++i) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      Path& p = paths[(static_cast<std::size_t>(i) + k) % paths.size()];
      const double us = probe.RoundTrip(p, i, 1000);
      if (us < 0)
        ++p.lost;
      else if (i >= warm_up)
        p.us.push_back(us);
    }
  }

  std::printf("ALSA sequencer round trips, %d a path, interleaved, microseconds\n", opt.trips);
  std::printf("  %-26s %9s %9s %9s %6s   %s\n", "path", "median", "p99", "max", "lost",
              "ratio to the floor thru: median / p99 / max");
  const Stats floor = Summarise(paths[floor_index].us);
  for (const Path& p : paths) {
    if (p.us.empty()) {
      std::printf("  %-26s nothing came back\n", p.label.c_str());
      continue;
    }
    const Stats s = Summarise(p.us);
    std::printf("  %-26s %9.1f %9.1f %9.1f %6d   %5.2f / %5.2f / %5.2f\n", p.label.c_str(),
                s.median, s.p99, s.max, p.lost, s.median / floor.median, s.p99 / floor.p99,
                s.max / floor.max);
  }
  for (const auto& why : not_measured) std::printf("  not measured: %s\n", why.c_str());
  return 0;
}
