// libjack ends its threads with asynchronous cancellation, which may land anywhere in a callback
// of ours. Here a thread set up the same way runs each entry in a loop and is cancelled at
// random moments, and the cancellation's signal reaches a handler in its system call: every
// cancellation must unwind the thread cleanly, none may end the program.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "BackEndAccess.h"

namespace varnok {

namespace {

struct Target {
  JackSystem* system;
  void (*entry)(JackSystem&);
};

void* CallForever(void* arg) {
  const auto* target = static_cast<const Target*>(arg);
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  for (;;) target->entry(*target->system);
}

TEST(JackCallbacks, AnAsynchronousCancellationInsideAnEntryUnwindsTheThread) {
  // Without a client the entries still run their handlers: set the flag, poke the (closed) fd.
  auto system = JackSystemTestAccess::Unopened();
  const Target targets[] = {{system.get(), &JackSystemTestAccess::Shutdown},
                            {system.get(), &JackSystemTestAccess::PortRegistered},
                            {system.get(), &JackSystemTestAccess::PortRenamed},
                            {system.get(), &JackSystemTestAccess::PropertyChanged}};
  std::mt19937 random(7);
  for (const Target& target : targets) {
    for (int i = 0; i < 300; ++i) {
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, nullptr, &CallForever, const_cast<Target*>(&target)), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
      pthread_cancel(thread);
      // The thread only ends by its cancellation. (glibc leaves its result null when the
      // cancellation acts as it is enabled again, so the result is not checked.)
      ASSERT_EQ(pthread_join(thread, nullptr), 0);
    }
  }
  EXPECT_TRUE(system->Lost());
}

// glibc's cancellation signal (SIGCANCEL): the first real-time signal, which it keeps to itself
// and sets a handler up for at the first pthread_cancel.
constexpr int kCancellationSignal = 32;

bool CancellationSignalHandled() {
  // glibc's sigaction() will not tell of its own signal; the kernel's does (the handler first).
  unsigned long action[4] = {};
  return ::syscall(SYS_rt_sigaction, kCancellationSignal, nullptr, action, 8) == 0 &&
         action[0] != 0;
}

struct OneCall {
  JackSystem* system;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
};

void* CallOnce(void* arg) {
  auto* call = static_cast<OneCall*>(arg);
  call->tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  JackSystemTestAccess::Shutdown(*call->system);
  call->returned.store(true);
  return nullptr;
}

// What /proc tells of one of our threads: it waits in write(), and the cancellation signal
// waits for it.
bool WaitsInWrite(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return file >> number && number == std::to_string(SYS_write);
}
bool CancellationSignalPending(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(file, line);)
    if (line.rfind("SigPnd:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (kCancellationSignal - 1)) & 1;
  return false;
}

// Polls for at most 10 s: only a bound against a hang.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 10'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The moment that the case above meets only now and then, made certain: pthread_cancel saw the
// thread asynchronous just before an entry and sent its signal, which arrives while a handler
// is in a system call. Here the handler's eventfd is full and blocking, so its write waits in
// the kernel until the test drains it, and the signal is sent meanwhile.
TEST(JackCallbacks, ACancellationSignalThatArrivesInAHandlersSystemCallWaitsForTheEntrysEnd) {
  pthread_t helper;
  ASSERT_EQ(pthread_create(&helper, nullptr, [](void*) -> void* { for (;;) ::pause(); }, nullptr),
            0);
  pthread_cancel(helper);
  ASSERT_EQ(pthread_join(helper, nullptr), 0);
  if (!CancellationSignalHandled())
    GTEST_SKIP() << "this libc does not cancel with signal " << kCancellationSignal;

  auto system = JackSystemTestAccess::Unopened();
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  JackSystemTestAccess::PokeInto(*system, fd);
  const uint64_t full = UINT64_MAX - 1;  // the most an eventfd holds: the next write waits
  ASSERT_EQ(::write(fd, &full, sizeof full), static_cast<ssize_t>(sizeof full));

  OneCall call{system.get()};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &CallOnce, &call), 0);
  const bool waiting = Eventually([&] { return call.tid.load() && WaitsInWrite(call.tid); });
  bool signalled = false;
  if (waiting) {
    ::syscall(SYS_tgkill, ::getpid(), call.tid.load(), kCancellationSignal);
    // Taken, handled, and the write waits again.
    signalled = Eventually(
        [&] { return !CancellationSignalPending(call.tid) && WaitsInWrite(call.tid); });
  }
  pthread_cancel(thread);  // the cancellation itself, held off until the entry lets go
  uint64_t drained = 0;
  ASSERT_EQ(::read(fd, &drained, sizeof drained), static_cast<ssize_t>(sizeof drained));
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  ASSERT_TRUE(waiting) << "the handler never waited in its write to the eventfd";
  ASSERT_TRUE(signalled) << "the signal was not handled within 10 s";
  EXPECT_FALSE(call.returned.load()) << "the cancellation was lost";
  EXPECT_TRUE(system->Lost());
}

}  // namespace
}  // namespace varnok
