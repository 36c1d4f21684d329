// From launch to the main window on screen, and the private memory (USS) once it is up: the
// program against a bare Qt window with the same caption, launched in turn on the same X server.
// A launch ends at the MapNotify of a top-level window with the caption (the benchmark runs with
// no window manager, so top-level windows are children of the root window).
//
//   startup_bench PROGRAM BASELINE [RUNS]
//
// PROGRAM and BASELINE are run with the caption as their only argument; PROGRAM ignores it.
// Prints each run, the medians and the two ratios (program / bare window).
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

// Private_Clean + Private_Dirty of the process, in KiB.
long UssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kib = 0, total = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      in >> kib >> unit;
      total += kib;
    } else {
      in.ignore(1 << 12, '\n');
    }
  }
  return total;
}

struct Launch {
  double ms = 0;
  long uss_kib = 0;
};

std::optional<Launch> Run(xcb_connection_t* x, const char* program) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(program, program, kCaption, static_cast<char*>(nullptr));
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
        result = Launch{std::chrono::duration<double, std::milli>(at - start).count(), 0};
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
    result->uss_kib = UssKib(pid);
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
    std::vector<double> ms;
    std::vector<long> uss;
  };
  Series series[] = {{"bare Qt window", argv[2], {}, {}}, {"the program", argv[1], {}, {}}};
  // One launch of each first, not counted: the files both load are in the page cache after it.
  for (Series& s : series)
    if (!Run(x, s.program)) return 1;
  std::printf("%-16s %4s %12s %10s\n", "", "run", "to window ms", "USS KiB");
  for (int i = 0; i < runs; ++i)
    for (Series& s : series) {
      const auto launch = Run(x, s.program);
      if (!launch) return 1;
      s.ms.push_back(launch->ms);
      s.uss.push_back(launch->uss_kib);
      std::printf("%-16s %4d %12.1f %10ld\n", s.label, i + 1, launch->ms, launch->uss_kib);
    }
  std::printf("\nmedian of %d      %12s %10s\n", runs, "to window ms", "USS KiB");
  for (const Series& s : series)
    std::printf("%-16s      %12.1f %10ld\n", s.label, Median(s.ms), Median(s.uss));
  std::printf("program / bare   %16.2f %10.2f\n", Median(series[1].ms) / Median(series[0].ms),
              static_cast<double>(Median(series[1].uss)) / static_cast<double>(Median(series[0].uss)));
  xcb_disconnect(x);
  return 0;
}
