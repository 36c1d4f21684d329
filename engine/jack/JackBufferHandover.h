#pragma once
// JACK runs the process callbacks of connected clients one after the other in each cycle, and
// the cycles one after the other; it orders them through futexes in shared memory, which
// ThreadSanitizer cannot see. Where two clients share a process (the thru and the test peer in
// the integration tests), a callback takes its port buffers at its start and hands them on at
// its end, so that ThreadSanitizer knows that order. Outside ThreadSanitizer builds: nothing.

#if defined(__SANITIZE_THREAD__)
#define VARNOK_TSAN_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNOK_TSAN_HANDOVER 1
#endif
#endif

#ifdef VARNOK_TSAN_HANDOVER
#include <sanitizer/tsan_interface.h>
#endif

namespace varnok::jack_buffers {

inline void Take(void* buffer) noexcept {
#ifdef VARNOK_TSAN_HANDOVER
  __tsan_acquire(buffer);
#else
  (void)buffer;
#endif
}

inline void Give(void* buffer) noexcept {
#ifdef VARNOK_TSAN_HANDOVER
  __tsan_release(buffer);
#else
  (void)buffer;
#endif
}

}  // namespace varnok::jack_buffers
