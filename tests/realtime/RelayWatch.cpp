// The watch (RelayWatch.h). This file must be linked into the test program itself, not into a
// shared library: its definitions of malloc, pthread_mutex_lock, jack_midi_event_write and the
// rest then come first for every object of the process (the program is linked with its symbols
// exported).
//
// Off the relay path, each interposed call costs a thread-local load and goes straight on; on a
// watched thread outside its entry, a system call costs a signal and is made unchanged.

#include "RelayWatch.h"

#include <alsa/asoundlib.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <jack/midiport.h>
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include "RelayMark.h"

#if !defined(__x86_64__)
#error "the relay watch re-issues system calls with x86-64 code"
#endif

extern "C" {
// glibc's allocator under its own names: what the interposed functions hand on to.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

// Makes a system call from the one place the seccomp filter lets through (below).
long varnok_watch_syscall(long nr, long a1, long a2, long a3, long a4, long a5, long a6);
extern char varnok_watch_syscall_return[];
}

asm(R"(
  .text
  .globl varnok_watch_syscall
  .type varnok_watch_syscall, @function
varnok_watch_syscall:
  .cfi_startproc
  movq %rdi, %rax
  movq %rsi, %rdi
  movq %rdx, %rsi
  movq %rcx, %rdx
  movq %r8, %r10
  movq %r9, %r8
  movq 8(%rsp), %r9
  syscall
  .globl varnok_watch_syscall_return
varnok_watch_syscall_return:
  ret
  .cfi_endproc
  .size varnok_watch_syscall, .-varnok_watch_syscall
)");

namespace varnok::test::watch {
namespace {

// --- what is counted ----------------------------------------------------------------------

enum Call : int {
  kMalloc, kCalloc, kRealloc, kFree, kAlignedAlloc, kNew, kDelete,
  kMutexLock, kMutexTrylock, kMutexTimedlock, kRwlockRead, kRwlockWrite, kSpinLock,
  kCondWait, kCondTimedwait, kCondSignal, kCondBroadcast, kSemWait, kSemTimedwait, kSemPost,
  kCallCount
};
constexpr const char* kCallName[kCallCount] = {
    "malloc", "calloc", "realloc", "free", "aligned allocation", "operator new",
    "operator delete", "pthread_mutex_lock", "pthread_mutex_trylock", "pthread_mutex_timedlock",
    "pthread_rwlock_rdlock", "pthread_rwlock_wrlock", "pthread_spin_lock", "pthread_cond_wait",
    "pthread_cond_timedwait", "pthread_cond_signal", "pthread_cond_broadcast", "sem_wait",
    "sem_timedwait", "sem_post"};

// The MIDI library's functions that the relay path calls: inside one, a call is the platform's.
enum Platform : int {
  kJackPortGetBuffer, kJackMidiClearBuffer, kJackMidiGetEventCount, kJackMidiEventGet,
  kJackMidiEventWrite, kSeqEventInput, kSeqEventOutputDirect, kSeqDropInput, kMidiEventDecode,
  kMidiEventResetDecode, kPlatformCount
};
constexpr const char* kPlatformName[kPlatformCount] = {
    "jack_port_get_buffer", "jack_midi_clear_buffer", "jack_midi_get_event_count",
    "jack_midi_event_get", "jack_midi_event_write", "snd_seq_event_input",
    "snd_seq_event_output_direct", "snd_seq_drop_input", "snd_midi_event_decode",
    "snd_midi_event_reset_decode"};

constexpr int kSyscallCount = 512;
constexpr int kKeptStacks = 16;
constexpr int kStackDepth = 40;

using Counter = std::atomic<uint64_t>;
struct Counts {
  Counter entries;
  Counter ours[kCallCount];
  Counter ours_syscalls[kSyscallCount];
  Counter platform_entered[kPlatformCount];
  Counter platform[kPlatformCount][kCallCount];
  Counter platform_syscalls[kPlatformCount][kSyscallCount];
};
Counts g_counts;

// A call of ours, with the stack it was made from.
struct Kept {
  int call;     // a Call, or -1 for a system call
  long number;  // the system call's
  int depth;
  void* stack[kStackDepth];
};
Kept g_kept[kKeptStacks];
std::atomic<int> g_kept_count{0};

std::atomic<bool> g_started{false};
std::atomic<int> g_arm_failure{0};  // errno of a thread's failed seccomp filter
std::atomic<uint64_t> g_armed{0};    // threads whose system calls are watched, since the start

// Per thread: inside a relay entry; inside which platform function (-1: none); inside the watch
// itself, whose own calls are not counted; the seccomp filter installed.
thread_local int t_entry = 0;
thread_local int t_platform = -1;
thread_local int t_busy = 0;
thread_local bool t_armed = false;

inline bool Watching() noexcept { return t_entry > 0 && t_busy == 0; }

void Keep(int call, long number) noexcept {
  const int slot = g_kept_count.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kKeptStacks) return;
  Kept& k = g_kept[slot];
  k.call = call;
  k.number = number;
  k.depth = ::backtrace(k.stack, kStackDepth);
}

void Count(Call call) noexcept {
  ++t_busy;
  if (t_platform >= 0) {
    g_counts.platform[t_platform][call].fetch_add(1, std::memory_order_relaxed);
  } else {
    g_counts.ours[call].fetch_add(1, std::memory_order_relaxed);
    Keep(call, 0);
  }
  --t_busy;
}

void CountSyscall(long nr) noexcept {
  const auto n = static_cast<std::size_t>(nr >= 0 && nr < kSyscallCount ? nr : kSyscallCount - 1);
  ++t_busy;
  if (t_platform >= 0) {
    g_counts.platform_syscalls[t_platform][n].fetch_add(1, std::memory_order_relaxed);
  } else {
    g_counts.ours_syscalls[n].fetch_add(1, std::memory_order_relaxed);
    Keep(-1, nr);
  }
  --t_busy;
}

// --- system calls ---------------------------------------------------------------------------

// Counts a trapped system call if the thread is inside an entry, then makes it. Not noexcept:
// libjack cancels its threads asynchronously, and a cancellation that lands while a call waits
// in here unwinds through this frame.
void OnSigsys(int, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* r = uc->uc_mcontext.gregs;
  const long nr = info->si_syscall;
  if (Watching()) CountSyscall(nr);
  errno = saved_errno;
  r[REG_RAX] = varnok_watch_syscall(nr, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8],
                                    r[REG_R9]);
}

// Every system call of the thread traps, but those made from varnok_watch_syscall and a few that
// cannot be made again from a signal handler, or not trapped with SIGSYS blocked (which kills):
// the return from a handler, a change of the signal mask (the return would undo it), the
// creation of a thread or process (the child would return into the handler's frame), and what
// glibc calls at a thread's end with every signal blocked, futex among them. The locks and
// waits that use futex are counted where they are called instead: the pthread functions below,
// and syscall(), through which libstdc++ waits on atomics.
bool ArmThisThread() {
  const auto ip = reinterpret_cast<uintptr_t>(varnok_watch_syscall_return);
  const auto lo = static_cast<uint32_t>(ip);
  const auto hi = static_cast<uint32_t>(ip >> 32);
  constexpr uint32_t kLetThrough[] = {SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_clone,
                                      SYS_clone3,       SYS_fork,           SYS_vfork,
                                      SYS_exit,         SYS_exit_group,     SYS_madvise,
                                      SYS_munmap,       SYS_set_robust_list, SYS_rseq,
                                      SYS_futex};
  constexpr auto kLet = static_cast<uint8_t>(std::size(kLetThrough));
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (uint8_t i = 0; i < kLet; ++i)  // a match lands on the ALLOW after the list
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kLetThrough[i], static_cast<uint8_t>(kLet - i), 0));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // Made from varnok_watch_syscall: the instruction after its `syscall`, in two halves.
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, lo, 0, 3));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, hi, 0, 1));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  const sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};

  sigset_t sys;
  sigemptyset(&sys);
  sigaddset(&sys, SIGSYS);
  pthread_sigmask(SIG_UNBLOCK, &sys, nullptr);  // a trap while SIGSYS is blocked kills
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
    g_arm_failure.store(errno ? errno : EINVAL);
    return false;
  }
  g_armed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// --- reports --------------------------------------------------------------------------------

const char* SyscallName(long nr) {
  switch (nr) {
#define VARNOK_NAME(n) \
  case SYS_##n:        \
    return #n;
    VARNOK_NAME(read) VARNOK_NAME(write) VARNOK_NAME(open) VARNOK_NAME(openat)
    VARNOK_NAME(close) VARNOK_NAME(ioctl) VARNOK_NAME(poll) VARNOK_NAME(ppoll)
    VARNOK_NAME(futex) VARNOK_NAME(mmap) VARNOK_NAME(mprotect) VARNOK_NAME(brk)
    VARNOK_NAME(nanosleep) VARNOK_NAME(clock_nanosleep) VARNOK_NAME(clock_gettime)
    VARNOK_NAME(gettid) VARNOK_NAME(getpid) VARNOK_NAME(epoll_wait) VARNOK_NAME(epoll_pwait)
    VARNOK_NAME(sendmsg) VARNOK_NAME(recvmsg) VARNOK_NAME(sendto) VARNOK_NAME(recvfrom)
    VARNOK_NAME(writev) VARNOK_NAME(readv) VARNOK_NAME(fcntl) VARNOK_NAME(sched_yield)
    VARNOK_NAME(tgkill) VARNOK_NAME(rt_sigaction) VARNOK_NAME(timerfd_settime)
    VARNOK_NAME(eventfd2) VARNOK_NAME(lseek) VARNOK_NAME(fstat) VARNOK_NAME(newfstatat)
    VARNOK_NAME(getrandom) VARNOK_NAME(pread64) VARNOK_NAME(pwrite64) VARNOK_NAME(select)
#undef VARNOK_NAME
    default:
      return nullptr;
  }
}

std::string SyscallLabel(long nr) {
  const char* name = SyscallName(nr);
  return name ? name : "system call " + std::to_string(nr);
}

void Add(std::ostringstream& out, bool& first, const std::string& what, uint64_t n) {
  out << (first ? "" : ", ") << what << ' ' << n;
  first = false;
}

// One frame: function, and where addr2line finds it (module and offset).
std::string Frame(void* address) {
  Dl_info info{};
  const ElfW(Sym)* symbol = nullptr;
  std::ostringstream out;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(const_cast<ElfW(Sym)**>(&symbol)), RTLD_DL_SYMENT) == 0) {
    out << address;
    return out.str();
  }
  const char* module = info.dli_fname ? std::strrchr(info.dli_fname, '/') : nullptr;
  module = module ? module + 1 : (info.dli_fname ? info.dli_fname : "?");
  // dladdr names the nearest exported symbol before the address, which need not hold it.
  const auto at = reinterpret_cast<uintptr_t>(address);
  const auto from = reinterpret_cast<uintptr_t>(info.dli_saddr);
  if (info.dli_sname && symbol && at >= from && at < from + symbol->st_size) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    out << (status == 0 && demangled ? demangled : info.dli_sname);
    std::free(demangled);
  } else {
    out << "??";
  }
  // The return address points past the call: one back is inside it, for addr2line.
  const auto offset = reinterpret_cast<uintptr_t>(address) -
                      reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
  out << "  (" << module << " +0x" << std::hex << offset << ")";
  return out.str();
}

// The file and line of an address in this program, by addr2line; empty if it cannot tell.
std::string SourceLine(void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  const auto offset = reinterpret_cast<uintptr_t>(address) -
                      reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
  char command[512];
  std::snprintf(command, sizeof command, "addr2line -C -f -i -e '%s' 0x%lx 2>/dev/null",
                info.dli_fname, static_cast<unsigned long>(offset));
  FILE* p = ::popen(command, "r");
  if (!p) return {};
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, p)) text += line;
  ::pclose(p);
  if (text.find("??") != std::string::npos) return {};
  std::string joined;  // function and place, of each inlined level
  std::istringstream lines(text);
  for (std::string function, place; std::getline(lines, function) && std::getline(lines, place);)
    joined += (joined.empty() ? "" : " <- ") + function + " at " + place;
  return joined;
}

std::string StackOf(const Kept& k) {
  std::ostringstream out;
  // The innermost frames are the watch's own counting (Keep, Count, CountSyscall), which its
  // interposed function or signal handler called: from that one on.
  int from = 0;
  while (from < k.depth && k.stack[from] != nullptr &&
         SourceLine(k.stack[from]).find("RelayWatch.cpp") != std::string::npos &&
         Frame(k.stack[from]).rfind("??", 0) == 0)
    ++from;
  for (int i = from; i < k.depth; ++i) {
    out << "      #" << i - from << ' ' << Frame(k.stack[i]) << '\n';
    if (const std::string source = SourceLine(k.stack[i]); !source.empty())
      out << "           " << source << '\n';
  }
  return out.str();
}

// The system calls the platform's functions may make under the ALSA rule, as one `allowed`
// system call each, at most `per_call` of them per call of the function (exactly, if `exact`).
struct AlsaAllowance {
  Platform function;
  long allowed;
  bool exact;
};
constexpr AlsaAllowance kAlsaAllowed[] = {
    {kSeqEventInput, SYS_read, false},         // a blocking read, or events the last one brought
    {kSeqEventOutputDirect, SYS_write, true},  // one direct write per event
    {kSeqDropInput, SYS_ioctl, false},         // the kernel FIFO cleared, on a drop request
};

// --- the interposed MIDI library functions --------------------------------------------------

void* Next(const char* name) {
  ++t_busy;
  void* f = ::dlsym(RTLD_NEXT, name);
  --t_busy;
  if (!f) {
    std::fprintf(stderr, "relay watch: %s not found after this program: %s\n", name, dlerror());
    std::abort();
  }
  return f;
}

// Marks the thread as inside a platform function for the length of the call.
class InPlatform {
 public:
  explicit InPlatform(Platform p) noexcept : outer_(t_platform) {
    if (outer_ >= 0) return;
    t_platform = p;
    if (Watching()) g_counts.platform_entered[p].fetch_add(1, std::memory_order_relaxed);
  }
  ~InPlatform() { t_platform = outer_; }
  InPlatform(const InPlatform&) = delete;
  InPlatform& operator=(const InPlatform&) = delete;

 private:
  int outer_;
};

template <class F>
F* Real(std::atomic<F*>& slot, const char* name) {
  F* f = slot.load(std::memory_order_acquire);
  if (!f) {
    f = reinterpret_cast<F*>(Next(name));
    slot.store(f, std::memory_order_release);
  }
  return f;
}

}  // namespace
}  // namespace varnok::test::watch

namespace w = varnok::test::watch;

// --- the marks ------------------------------------------------------------------------------

namespace varnok::relay_mark {

void Enter() noexcept {
  if (!w::t_armed && w::g_started.load(std::memory_order_acquire)) {
    w::t_armed = true;
    w::ArmThisThread();
  }
  if (w::t_entry++ == 0) w::g_counts.entries.fetch_add(1, std::memory_order_relaxed);
}

void Leave() noexcept { --w::t_entry; }

}  // namespace varnok::relay_mark

// --- allocation -----------------------------------------------------------------------------

extern "C" {

void* malloc(size_t n) {
  if (w::Watching()) w::Count(w::kMalloc);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  if (w::Watching()) w::Count(w::kCalloc);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  if (w::Watching()) w::Count(w::kRealloc);
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p && w::Watching()) w::Count(w::kFree);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  if (w::Watching()) w::Count(w::kAlignedAlloc);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  if (w::Watching()) w::Count(w::kAlignedAlloc);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  if (w::Watching()) w::Count(w::kAlignedAlloc);
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

namespace {
void* New(std::size_t n) {
  if (w::Watching()) w::Count(w::kNew);
  void* p = __libc_malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* NewAligned(std::size_t n, std::align_val_t a) {
  if (w::Watching()) w::Count(w::kNew);
  void* p = __libc_memalign(static_cast<std::size_t>(a), n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void Delete(void* p) noexcept {
  if (p && w::Watching()) w::Count(w::kDelete);
  __libc_free(p);
}
}  // namespace

void* operator new(std::size_t n) { return New(n); }
void* operator new[](std::size_t n) { return New(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try { return New(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try { return New(n); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a) { return NewAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return NewAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return NewAligned(n, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return NewAligned(n, a); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { Delete(p); }
void operator delete[](void* p) noexcept { Delete(p); }
void operator delete(void* p, std::size_t) noexcept { Delete(p); }
void operator delete[](void* p, std::size_t) noexcept { Delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Delete(p); }

// --- locks and waits ------------------------------------------------------------------------

// Defines `name` to count itself as `call` and hand on to the definition after this program's
// (`version`: the one libc's headers bind to, where libc has several).
#define VARNOK_INTERPOSE(call, ret, name, params, args)                             \
  extern "C" ret name params {                                                      \
    using Fn = ret params;                                                          \
    static std::atomic<Fn*> next{nullptr};                                          \
    if (w::Watching()) w::Count(w::call);                                           \
    return w::Real(next, #name) args;                                               \
  }

VARNOK_INTERPOSE(kMutexLock, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
VARNOK_INTERPOSE(kMutexTrylock, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
VARNOK_INTERPOSE(kMutexTimedlock, int, pthread_mutex_timedlock,
                 (pthread_mutex_t * m, const struct timespec* t), (m, t))
VARNOK_INTERPOSE(kMutexTimedlock, int, pthread_mutex_clocklock,
                 (pthread_mutex_t * m, clockid_t c, const struct timespec* t), (m, c, t))
VARNOK_INTERPOSE(kRwlockRead, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
VARNOK_INTERPOSE(kRwlockWrite, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
VARNOK_INTERPOSE(kSpinLock, int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
VARNOK_INTERPOSE(kSemWait, int, sem_wait, (sem_t * s), (s))
VARNOK_INTERPOSE(kSemTimedwait, int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
VARNOK_INTERPOSE(kSemPost, int, sem_post, (sem_t * s), (s))
VARNOK_INTERPOSE(kCondTimedwait, int, pthread_cond_clockwait,
                 (pthread_cond_t * c, pthread_mutex_t* m, clockid_t k, const struct timespec* t),
                 (c, m, k, t))
#undef VARNOK_INTERPOSE

// libc has two of each condition call; the headers bind to the newer, which dlsym alone might
// not give.
#define VARNOK_INTERPOSE_COND(call, name, params, args)                             \
  extern "C" int name params {                                                      \
    using Fn = int params;                                                          \
    static std::atomic<Fn*> next{nullptr};                                          \
    if (w::Watching()) w::Count(w::call);                                           \
    auto* f = next.load(std::memory_order_acquire);                                 \
    if (!f) {                                                                       \
      ++w::t_busy;                                                                  \
      f = reinterpret_cast<Fn*>(::dlvsym(RTLD_NEXT, #name, "GLIBC_2.3.2"));         \
      if (!f) f = reinterpret_cast<Fn*>(w::Next(#name));                            \
      --w::t_busy;                                                                  \
      next.store(f, std::memory_order_release);                                     \
    }                                                                               \
    return f args;                                                                  \
  }

VARNOK_INTERPOSE_COND(kCondWait, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m),
                      (c, m))
VARNOK_INTERPOSE_COND(kCondTimedwait, pthread_cond_timedwait,
                      (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
                      (c, m, t))
VARNOK_INTERPOSE_COND(kCondSignal, pthread_cond_signal, (pthread_cond_t * c), (c))
VARNOK_INTERPOSE_COND(kCondBroadcast, pthread_cond_broadcast, (pthread_cond_t * c), (c))
#undef VARNOK_INTERPOSE_COND

// libc's syscall(): counted as the system call it makes (futex included, which the filter lets by).
extern "C" long syscall(long nr, ...) {
  va_list ap;
  va_start(ap, nr);
  long a[6];
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  if (w::Watching()) w::CountSyscall(nr);  // made below, where the filter does not trap it
  const long r = varnok_watch_syscall(nr, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (r < 0 && r > -4096) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return r;
}

// --- the MIDI library's functions on the relay path -------------------------------------------

#define VARNOK_PLATFORM(id, ret, name, params, args)                                \
  extern "C" ret name params {                                                      \
    using Fn = ret params;                                                          \
    static std::atomic<Fn*> next{nullptr};                                          \
    auto* f = w::Real(next, #name);                                                 \
    const w::InPlatform in(w::id);                                                  \
    return f args;                                                                  \
  }

VARNOK_PLATFORM(kJackPortGetBuffer, void*, jack_port_get_buffer,
                (jack_port_t * port, jack_nframes_t frames), (port, frames))
VARNOK_PLATFORM(kJackMidiClearBuffer, void, jack_midi_clear_buffer, (void* buffer), (buffer))
VARNOK_PLATFORM(kJackMidiGetEventCount, uint32_t, jack_midi_get_event_count, (void* buffer),
                (buffer))
VARNOK_PLATFORM(kJackMidiEventGet, int, jack_midi_event_get,
                (jack_midi_event_t * event, void* buffer, uint32_t index), (event, buffer, index))
VARNOK_PLATFORM(kJackMidiEventWrite, int, jack_midi_event_write,
                (void* buffer, jack_nframes_t time, const jack_midi_data_t* data, size_t size),
                (buffer, time, data, size))
VARNOK_PLATFORM(kSeqEventInput, int, snd_seq_event_input, (snd_seq_t * seq, snd_seq_event_t** ev),
                (seq, ev))
VARNOK_PLATFORM(kSeqEventOutputDirect, int, snd_seq_event_output_direct,
                (snd_seq_t * seq, snd_seq_event_t* ev), (seq, ev))
VARNOK_PLATFORM(kSeqDropInput, int, snd_seq_drop_input, (snd_seq_t * seq), (seq))
VARNOK_PLATFORM(kMidiEventDecode, long, snd_midi_event_decode,
                (snd_midi_event_t * dev, unsigned char* buf, long count, const snd_seq_event_t* ev),
                (dev, buf, count, ev))
VARNOK_PLATFORM(kMidiEventResetDecode, void, snd_midi_event_reset_decode, (snd_midi_event_t * dev),
                (dev))
#undef VARNOK_PLATFORM

// --- the tier's side ------------------------------------------------------------------------

namespace varnok::test::watch {

bool Start(std::string& why) {
  // backtrace loads its unwinder at its first use: here, not on a watched thread.
  void* frames[4];
  ::backtrace(frames, 4);
  struct sigaction sa{};
  sa.sa_sigaction = OnSigsys;
  // Not deferred: a system call trapped inside the handler (none is meant to be) is handled too.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGSYS, &sa, nullptr) != 0) {
    why = std::string("no SIGSYS handler: ") + std::strerror(errno);
    return false;
  }
  g_started.store(true, std::memory_order_release);
  return true;
}

void Reset() {
  auto zero = [](Counter& c) { c.store(0, std::memory_order_relaxed); };
  zero(g_counts.entries);
  for (auto& c : g_counts.ours) zero(c);
  for (auto& c : g_counts.ours_syscalls) zero(c);
  for (auto& c : g_counts.platform_entered) zero(c);
  for (auto& row : g_counts.platform)
    for (auto& c : row) zero(c);
  for (auto& row : g_counts.platform_syscalls)
    for (auto& c : row) zero(c);
  g_kept_count.store(0, std::memory_order_relaxed);
}

Verdict Judge(Rule rule) {
  const auto get = [](const Counter& c) { return c.load(std::memory_order_relaxed); };
  Verdict v;
  std::ostringstream counts, failures;
  counts << "entries " << get(g_counts.entries) << " (threads watched so far "
         << g_armed.load(std::memory_order_relaxed) << "); ours: ";
  bool first = true;
  for (int c = 0; c < kCallCount; ++c)
    if (const uint64_t n = get(g_counts.ours[c])) Add(counts, first, kCallName[c], n);
  for (int s = 0; s < kSyscallCount; ++s)
    if (const uint64_t n = get(g_counts.ours_syscalls[s])) Add(counts, first, SyscallLabel(s), n);
  if (first) counts << "none";
  counts << "; the platform's:";
  bool any_platform = false;
  for (int p = 0; p < kPlatformCount; ++p) {
    const uint64_t entered = get(g_counts.platform_entered[p]);
    if (entered == 0) continue;
    any_platform = true;
    counts << ' ' << kPlatformName[p] << " x" << entered << " (";
    bool inner_first = true;
    for (int c = 0; c < kCallCount; ++c)
      if (const uint64_t n = get(g_counts.platform[p][c])) Add(counts, inner_first, kCallName[c], n);
    for (int s = 0; s < kSyscallCount; ++s)
      if (const uint64_t n = get(g_counts.platform_syscalls[p][s]))
        Add(counts, inner_first, SyscallLabel(s), n);
    counts << (inner_first ? "nothing)" : ")");
  }
  if (!any_platform) counts << " none";
  v.counts = counts.str();

  if (get(g_counts.entries) > 0 && !g_started.load())
    failures << "  relay entries ran before the watch started: their system calls went unseen\n";
  if (const int e = g_arm_failure.load())
    failures << "  a relay thread could not install its system call filter: " << std::strerror(e)
             << '\n';
  for (int c = 0; c < kCallCount; ++c)
    if (const uint64_t n = get(g_counts.ours[c]))
      failures << "  " << kCallName[c] << " called " << n << " time(s) on the relay path\n";
  for (int s = 0; s < kSyscallCount; ++s)
    if (const uint64_t n = get(g_counts.ours_syscalls[s]))
      failures << "  system call " << SyscallLabel(s) << " made " << n
               << " time(s) on the relay path\n";
  const int kept = std::min(g_kept_count.load(), kKeptStacks);
  for (int i = 0; i < kept; ++i) {
    const Kept& k = g_kept[i];
    failures << "    " << (k.call >= 0 ? kCallName[k.call] : SyscallLabel(k.number).c_str())
             << ", from:\n"
             << StackOf(k);
  }

  if (rule == Rule::kAlsa) {
    for (int p = 0; p < kPlatformCount; ++p) {
      const uint64_t calls = get(g_counts.platform_entered[p]);
      const AlsaAllowance* allowance = nullptr;
      for (const auto& a : kAlsaAllowed)
        if (a.function == p) allowance = &a;
      for (int s = 0; s < kSyscallCount; ++s) {
        const uint64_t n = get(g_counts.platform_syscalls[p][s]);
        if (n == 0) continue;
        if (!allowance || allowance->allowed != s)
          failures << "  " << kPlatformName[p] << " made " << SyscallLabel(s) << ' ' << n
                   << " time(s): no system call of that kind belongs to the relay path\n";
        else if (n > calls)
          failures << "  " << kPlatformName[p] << " made " << n << ' ' << SyscallLabel(s)
                   << " in " << calls << " calls: more than one per event\n";
      }
      if (allowance && allowance->exact && get(g_counts.platform_syscalls[p][allowance->allowed]) != calls)
        failures << "  " << kPlatformName[p] << " made "
                 << get(g_counts.platform_syscalls[p][allowance->allowed]) << ' '
                 << SyscallLabel(allowance->allowed) << " in " << calls
                 << " calls: not one per event\n";
    }
  }
  v.failures = failures.str();
  return v;
}

}  // namespace varnok::test::watch
