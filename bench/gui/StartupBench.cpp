// From launch to the main window on screen, and the private memory (USS) once it is up: the
// program against a bare Qt window with the same caption, launched in turn on the same X server.
// A launch ends at the MapNotify of a top-level window with the caption (the benchmark runs with
// no window manager, so top-level windows are children of the root window).
//
//   startup_bench PROGRAM BASELINE [RUNS]
//
// PROGRAM and BASELINE are run with the caption as their only argument; PROGRAM ignores it.
// BASELINE runs a second time with "text" after the caption: the bare window with one line of
// text, which sets up fonts as every window with a word in it does (the bare window draws none).
// Prints each run, the medians and the ratios of the program to each of the two.
#include <fcntl.h>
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
    XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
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

std::optional<Launch> Run(xcb_connection_t* x, const char* program, const char* extra) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(program, program, kCaption, extra, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<Launch> result;
  const int fd = xcb_get_file_descriptor(x);
  while (!result && Clock::now() - start < kLaunchLimit) {
    xcb_flush(x);
    while (xcb_generic_event_t* raw = xcb_poll_for_event(x)) {
      XcbReply<xcb_generic_event_t> event(raw);
      if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY || result) continue;
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
      const auto at = Clock::now();
      if (Caption(x, map->window) == kCaption)
        result = Launch{std::chrono::duration<double, std::milli>(at - start).count(), {}};
    }
    if (result) break;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv{0, 100000};
    select(fd + 1, &fds, nullptr, nullptr, &tv);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before its window showed\n", program);
      return std::nullopt;
    }
  }
  if (result) {
    std::this_thread::sleep_for(kSettle);
    result->memory = MemoryOf(pid);
  } else {
    std::fprintf(stderr, "%s showed no window called \"%s\" in %lld s\n", program, kCaption,
                 static_cast<long long>(kLaunchLimit.count()));
  }
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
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
    std::fprintf(stderr, "usage: %s PROGRAM BASELINE [RUNS]\n", argv[0]);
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
    const char* program;
    const char* extra;  // a second argument, or null
    std::vector<double> ms;
    std::vector<long> uss;
    std::vector<long> dirty;
  };
  Series series[] = {{"bare Qt window", argv[2], nullptr, {}, {}, {}},
                     {"bare, with text", argv[2], "text", {}, {}, {}},
                     {"the program", argv[1], nullptr, {}, {}, {}}};
  // One launch of each first, not counted: the files both load are in the page cache after it.
  for (Series& s : series)
    if (!Run(x, s.program, s.extra)) return 1;
  std::printf("%-16s %4s %12s %10s %10s\n", "", "run", "to window ms", "USS KiB", "dirty KiB");
  for (int i = 0; i < runs; ++i)
    for (Series& s : series) {
      const auto launch = Run(x, s.program, s.extra);
      if (!launch) return 1;
      s.ms.push_back(launch->ms);
      s.uss.push_back(launch->memory.uss_kib);
      s.dirty.push_back(launch->memory.dirty_kib);
      std::printf("%-16s %4d %12.1f %10ld %10ld\n", s.label, i + 1, launch->ms,
                  launch->memory.uss_kib, launch->memory.dirty_kib);
    }
  std::printf("\nmedian of %d      %12s %10s %10s\n", runs, "to window ms", "USS KiB",
              "dirty KiB");
  for (const Series& s : series)
    std::printf("%-16s      %12.1f %10ld %10ld\n", s.label, Median(s.ms), Median(s.uss),
                Median(s.dirty));
  const Series& program = series[2];
  for (const Series* base : {&series[0], &series[1]}) {
    const auto ratio = [&](const auto& member) {
      return static_cast<double>(Median(program.*member)) /
             static_cast<double>(Median(base->*member));
    };
    std::printf("program / %-6s %16.2f %10.2f %10.2f\n", base == &series[0] ? "bare" : "text",
                ratio(&Series::ms), ratio(&Series::uss), ratio(&Series::dirty));
  }
  xcb_disconnect(x);
  return 0;
}
