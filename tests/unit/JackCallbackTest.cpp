// libjack ends its threads with asynchronous cancellation, which may land anywhere in a callback
// of ours. Here a thread set up the same way runs each entry in a loop and is cancelled at
// random moments: every cancellation must unwind the thread cleanly, none may end the program.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <memory>
#include <random>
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

}  // namespace
}  // namespace varnok
