/*
 * Finds or makes the private directory that test programs share, and refuses one that others could
 * have prepared. Both the runtime directory and the temporary directory route end in the same
 * make-then-check step, and a refusal comes back as an empty path with its reason in the failure
 * string.
 */
#include "UserDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace varnok::test {

namespace {

// Empty when `dir` is a directory (not a link to one) of the effective user, closed to group
// and others; else what is wrong with it.
std::string NotPrivate(const std::string& dir) {
  struct stat st = {};
  // lstat, not stat: a link is judged as itself and so fails the directory test below.
  if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  // Any bit for group or others refuses it: 0755 & 077 leaves 055, while 0700 leaves 0.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return dir + " is not this user's own (its owner is uid " + std::to_string(st.st_uid) +
           ", its mode " + mode + "; it must be uid " + std::to_string(::geteuid()) +
           "'s, mode 0700)";
  }
  return "";
}

std::string MakePrivate(const std::string& dir, std::string& failure) {
  // An existing entry is no error here, as an earlier program may have made it; the check below
  // decides whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = "cannot make " + dir + ": " + std::strerror(errno);
    return "";
  }
  failure = NotPrivate(dir);
  return failure.empty() ? dir : "";
}

}  // namespace

uid_t UidOutsideNamespaces() {
  const uid_t uid = ::geteuid();
  // Lines of "first-inside first-outside count", as the kernel writes them.
  std::ifstream map("/proc/self/uid_map");
  std::uint64_t inside = 0, outside = 0, count = 0;
  // With the line "0 1000 1", uid 0 gives 1000 + (0 - 0) = 1000. Comparing uid - inside with
  // count, after uid >= inside, avoids both underflow and an overflowing sum.
  while (map >> inside >> outside >> count)
    if (uid >= inside && uid - inside < count) return static_cast<uid_t>(outside + (uid - inside));
  return uid;
}

std::string UserTestDirectory(std::string& failure) {
  // A variable set to nothing counts as unset.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    // The parent is checked before anything is made in it, so a refused one is left untouched.
    failure = NotPrivate(runtime);
    if (!failure.empty()) {
      failure = "XDG_RUNTIME_DIR: " + failure;
      return "";
    }
    return MakePrivate(std::string(runtime) + "/varnok-tests", failure);
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = MakePrivate(std::string(tmp && *tmp ? tmp : "/tmp") + "/varnok-tests-" +
                                          std::to_string(UidOutsideNamespaces()),
                                      failure);
  if (dir.empty()) failure += " (remove it, or set TMPDIR to a directory of yours)";
  return dir;
}

}  // namespace varnok::test
