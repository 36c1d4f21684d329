// The watch itself: what a relay entry does wrong is counted and named with its stack, what it
// does outside an entry or on another thread is not. Each case runs on a thread of its own, as
// a relay thread would, so that the thread installs its system call filter at its first entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "RelayMark.h"
#include "RelayWatch.h"

namespace varnok::test {
namespace {

using namespace std::chrono_literals;

// Keeps the compiler from dropping what a fault makes.
template <class T>
void Keep(T&& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

std::atomic<int> g_sink{0};

struct Fault {
  const char* name;
  void (*inside)(int fd);  // what the relay entry does
  const char* named;       // what the report must name; nullptr: the rule holds
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault kFaults[] = {
    {"Nothing", [](int) { g_sink.fetch_add(1); }, nullptr},
    {"Malloc",
     [](int) {
       void* p = std::malloc(24);
       Keep(p);
       std::free(p);
     },
     "malloc"},
    {"String", [](int) { Keep(std::string(64, 'x')); }, "operator new"},
    {"FunctionCopy",
     [](int) {
       char big[64] = {};
       std::function<int()> f = [big] { return big[3]; };
       Keep(f);
     },
     "operator new"},
    {"Mutex",
     [](int) {
       static std::mutex m;
       const std::lock_guard<std::mutex> hold(m);
     },
     "pthread_mutex_lock"},
    {"ConditionWait",
     [](int) {
       static std::mutex m;
       static std::condition_variable c;
       std::unique_lock<std::mutex> hold(m);
       c.wait_for(hold, 1ms);
     },
     "pthread_cond_"},
    {"Write",
     [](int fd) {
       const char byte = 0;
       [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
     },
     "system call write"},
    {"Futex",
     [](int) {
       static int word = 0;
       ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
     },
     "system call futex"},
    {"Sleep", [](int) { std::this_thread::sleep_for(1us); }, "system call clock_nanosleep"},
};

class Watch : public ::testing::TestWithParam<Fault> {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    ASSERT_TRUE(watch::Start(why)) << why;
  }
  void SetUp() override {
    fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  // Runs `inside` in an entry on a thread of its own, and around it the same on this thread,
  // which is not in an entry.
  watch::Verdict Run(void (*inside)(int)) {
    watch::Reset();
    std::thread relay([&] {
      relay_mark::Enter();
      inside(fd_);
      relay_mark::Leave();
      inside(fd_);  // after the entry: not counted
    });
    inside(fd_);
    relay.join();
    return watch::Judge(watch::Rule::kAlsa);
  }
  int fd_ = -1;
};

TEST_P(Watch, AFaultInAnEntryIsNamedWithItsStack) {
  const Fault& f = GetParam();
  const watch::Verdict v = Run(f.inside);
  EXPECT_NE(v.counts.find("entries 1 ("), std::string::npos) << v.counts;
  if (!f.named) {
    EXPECT_EQ(v.failures, "") << v.counts;
    EXPECT_NE(v.counts.find("ours: none"), std::string::npos) << v.counts;
    return;
  }
  EXPECT_NE(v.failures.find(f.named), std::string::npos) << v.failures;
  // The stack leads back to the case that made the call, by file and line.
  EXPECT_NE(v.failures.find("WatchTest.cpp:"), std::string::npos) << v.failures;
}

INSTANTIATE_TEST_SUITE_P(Faults, Watch, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// The same faults a thousand times on threads that are not in an entry: nothing is counted.
TEST_F(Watch, ThreadsOutsideAnEntryAreNotCounted) {
  watch::Reset();
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i)
      for (const Fault& f : kFaults) f.inside(fd_);
  });
  other.join();
  const watch::Verdict v = watch::Judge(watch::Rule::kAlsa);
  EXPECT_EQ(v.failures, "");
  EXPECT_EQ(v.counts.find("entries 0 ("), 0u) << v.counts;
  EXPECT_NE(v.counts.find("ours: none"), std::string::npos) << v.counts;
}

}  // namespace
}  // namespace varnok::test
