// From launch to the main window on screen, and the private memory (USS) once it is up: the
// program against a bare Qt window with the same caption, launched in turn on the same X server.
// A launch ends at the MapNotify of a top-level window with the caption (the benchmark runs with
// no window manager, so top-level windows are children of the root window).
//
//   startup_bench PROGRAM BASELINE [RUNS [HEADLESS_INI]]
//
// BASELINE is run with the caption as its argument, and a second time with "text" after it: the
// bare window with one line of text, which sets up fonts as every window with a word in it does
// (the bare window draws none). PROGRAM is run with no argument (it refuses stray ones).
// With HEADLESS_INI, PROGRAM is run headless on it as well (--headless --settings HEADLESS_INI),
// with no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: its launch ends at its first "relaying"
// line on stderr, once the thru runs between the ports the file names.
// Prints each run, the medians and the ratios of the program to each of the others.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kCaption = "Varnok MIDI Thru";
constexpr auto kLaunchLimit = std::chrono::seconds(30);
constexpr auto kSettle = std::chrono::milliseconds(1000);  // then the memory is read

using Clock = std::chrono::steady_clock;

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

std::string Caption(xcb_connection_t* x, xcb_window_t w) {
  for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
    XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    if (!atom) continue;
    XcbReply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
        x, xcb_get_property(x, 0, w, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (prop && xcb_get_property_value_length(prop.get()) > 0)
      return {static_cast<const char*>(xcb_get_property_value(prop.get())),
              static_cast<std::size_t>(xcb_get_property_value_length(prop.get()))};
  }
  return {};
}

struct Memory {
  long uss_kib = 0;    // Private_Clean + Private_Dirty
  long dirty_kib = 0;  // Private_Dirty alone
};

// USS counts the clean pages of a library as private only while no other process maps it, so
// it moves with what else runs (another Qt program); the private dirty pages (heap,
// relocations, what the program wrote) are its own in any case.
Memory MemoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  std::string unit;
  Memory m;
  long kib = 0;
  while (in >> key) {
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      in >> kib >> unit;
      m.uss_kib += kib;
      if (key == "Private_Dirty:") m.dirty_kib += kib;
    } else {
      in.ignore(1 << 12, '\n');
    }
  }
  return m;
}

struct Launch {
  double ms = 0;
  Memory memory;
};

// How a series is launched and when it is up.
struct Start {
  std::vector<std::string> argv;  // argv[0] the program
  bool headless = false;          // up at its first "relaying" line, with no display at all
};

// Ends a launch: SIGTERM, then SIGKILL after 5 s.
void End(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// The window's launch is up at the MapNotify of a top-level window with the caption.
bool WindowShown(xcb_connection_t* x) {
  bool shown = false;
  xcb_flush(x);
  while (xcb_generic_event_t* raw = xcb_poll_for_event(x)) {
    XcbReply<xcb_generic_event_t> event(raw);
    if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY || shown) continue;
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
    shown = Caption(x, map->window) == kCaption;
  }
  return shown;
}

// The headless launch is up once its stderr has said it relays; what it says is kept in `said`.
bool SaysRelaying(int fd, std::string& said) {
  char bytes[4096];
  for (;;) {
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) break;
    said.append(bytes, static_cast<std::size_t>(got));
  }
  return said.find("relaying from") != std::string::npos;
}

std::optional<Launch> Run(xcb_connection_t* x, const Start& how) {
  int said_pipe[2] = {-1, -1};
  if (how.headless && pipe2(said_pipe, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  for (const std::string& arg : how.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    dup2(how.headless ? said_pipe[1] : null, 2);
    if (how.headless)
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (how.headless) {
    close(said_pipe[1]);
    fcntl(said_pipe[0], F_SETFL, O_NONBLOCK);
  }
  std::optional<Launch> result;
  std::string said;
  const int fd = how.headless ? said_pipe[0] : xcb_get_file_descriptor(x);
  while (!result && Clock::now() - start < kLaunchLimit) {
    if (how.headless ? SaysRelaying(fd, said) : WindowShown(x)) {
      result = Launch{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), {}};
      break;
    }
    pollfd wait = {fd, POLLIN, 0};
    poll(&wait, 1, 100);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before it was up%s%s\n", argv[0], said.empty() ? "" : ": ",
                   said.c_str());
      if (how.headless) close(said_pipe[0]);
      return std::nullopt;
    }
  }
  if (result) {
    std::this_thread::sleep_for(kSettle);
    result->memory = MemoryOf(pid);
  } else if (how.headless) {
    std::fprintf(stderr, "%s --headless said no \"relaying\" line in %lld s: %s\n", argv[0],
                 static_cast<long long>(kLaunchLimit.count()), said.c_str());
  } else {
    std::fprintf(stderr, "%s showed no window called \"%s\" in %lld s\n", argv[0], kCaption,
                 static_cast<long long>(kLaunchLimit.count()));
  }
  End(pid);  // with its stderr still open: lines it says at its end must not meet a closed pipe
  if (how.headless) close(said_pipe[0]);
  return result;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM BASELINE [RUNS [HEADLESS_INI]]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "cannot connect to the X server (DISPLAY=%s)\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(x);

  struct Series {
    const char* label;
    Start start;
    std::vector<double> ms;
    std::vector<long> uss;
    std::vector<long> dirty;
  };
  std::vector<Series> series = {{"bare Qt window", {{argv[2], kCaption}}, {}, {}, {}},
                                {"bare, with text", {{argv[2], kCaption, "text"}}, {}, {}, {}},
                                {"the program", {{argv[1]}}, {}, {}, {}}};
  if (argc > 4)
    series.push_back(
        {"headless", {{argv[1], "--headless", "--settings", argv[4]}, true}, {}, {}, {}});
  // One launch of each first, not counted: the files both load are in the page cache after it.
  for (Series& s : series)
    if (!Run(x, s.start)) return 1;
  std::printf("%-16s %4s %12s %10s %10s\n", "", "run", "up ms", "USS KiB", "dirty KiB");
  for (int i = 0; i < runs; ++i)
    for (Series& s : series) {
      const auto launch = Run(x, s.start);
      if (!launch) return 1;
      s.ms.push_back(launch->ms);
      s.uss.push_back(launch->memory.uss_kib);
      s.dirty.push_back(launch->memory.dirty_kib);
      std::printf("%-16s %4d %12.1f %10ld %10ld\n", s.label, i + 1, launch->ms,
                  launch->memory.uss_kib, launch->memory.dirty_kib);
    }
  std::printf("\nmedian of %d      %12s %10s %10s\n", runs, "up ms", "USS KiB", "dirty KiB");
  for (const Series& s : series)
    std::printf("%-16s      %12.1f %10ld %10ld\n", s.label, Median(s.ms), Median(s.uss),
                Median(s.dirty));
  const auto ratio_line = [](const Series& of, const Series& to, const char* label) {
    const auto ratio = [&](const auto& member) {
      return static_cast<double>(Median(of.*member)) / static_cast<double>(Median(to.*member));
    };
    std::printf("%-21s %12.2f %10.2f %10.2f\n", label, ratio(&Series::ms), ratio(&Series::uss),
                ratio(&Series::dirty));
  };
  ratio_line(series[2], series[0], "program / bare");
  ratio_line(series[2], series[1], "program / text");
  if (series.size() > 3) ratio_line(series[3], series[2], "headless / program");
  std::printf("\nup: the window's MapNotify%s\n",
              series.size() > 3 ? "; headless, its first \"relaying from\" line on stderr" : "");
  xcb_disconnect(x);
  return 0;
}
