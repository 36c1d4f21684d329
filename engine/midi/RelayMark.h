#pragma once
// Marks the relay path's entries for the realtime test tier (tests/realtime), which counts the
// allocations, locks and system calls a thread makes while it is inside one. Only the tier's
// own copy of the engine is compiled with VARNOK_RELAY_MARKS; in the program a mark is nothing.

#ifdef VARNOK_RELAY_MARKS

namespace varnok::relay_mark {

// Defined by the tier (tests/realtime/RelayWatch.cpp): a thread-local depth, and on a thread's
// first entry the watch of its system calls.
void Enter() noexcept;
void Leave() noexcept;

struct Scope {
  Scope() noexcept { Enter(); }
  ~Scope() { Leave(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace varnok::relay_mark

// From here to the end of the enclosing block the thread is on the relay path.
#define VARNOK_RELAY_ENTRY() const ::varnok::relay_mark::Scope varnok_relay_entry_mark

#else

#define VARNOK_RELAY_ENTRY() static_assert(true)

#endif
