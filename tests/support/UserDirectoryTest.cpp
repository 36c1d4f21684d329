// The directory the test programs share: where it lies, that it is refused unless it is the
// user's own, and that a program running as root of a user namespace finds the user's, not
// root's.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "UserDirectory.h"

namespace varnok::test {
namespace {

namespace fs = std::filesystem;

// A fresh TMPDIR and no XDG_RUNTIME_DIR while a test runs; both as they were after it.
class UserDirectoryTest : public ::testing::Test {
 protected:
  UserDirectoryTest() {
    std::string pattern = (fs::temp_directory_path() / "varnok-userdir-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    tmp_ = pattern;
    for (auto& [name, old] : saved_)
      if (const char* value = std::getenv(name)) old = value;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~UserDirectoryTest() override {
    for (const auto& [name, old] : saved_) old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name);
    std::error_code ignored;
    fs::remove_all(tmp_, ignored);
  }

  fs::path Expected() const { return tmp_ / ("varnok-tests-" + std::to_string(::geteuid())); }

  fs::path tmp_;
  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"TMPDIR", {}},
                                                                  {"XDG_RUNTIME_DIR", {}}};
};

TEST_F(UserDirectoryTest, MadeOnceClosedToOthers) {
  std::string failure;
  ASSERT_EQ(UserTestDirectory(failure), Expected().string()) << failure;
  struct stat st = {};
  ASSERT_EQ(::lstat(Expected().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Every program of the run finds the same one.
  EXPECT_EQ(UserTestDirectory(failure), Expected().string()) << failure;

  const fs::path runtime = tmp_ / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(UserTestDirectory(failure), (runtime / "varnok-tests").string()) << failure;
}

// What another user could have left at the place, or made to look like it: never used.
TEST_F(UserDirectoryTest, RefusedUnlessTheUsersOwn) {
  struct Case {
    const char* what;
    bool (*make)(const fs::path& place, const fs::path& tmp);
  };
  const Case cases[] = {
      {"open to others",
       [](const fs::path& place, const fs::path&) {
         return ::mkdir(place.c_str(), 0700) == 0 && ::chmod(place.c_str(), 0755) == 0;
       }},
      {"a link to a directory of ours",
       [](const fs::path& place, const fs::path& tmp) {
         return ::mkdir((tmp / "ours").c_str(), 0700) == 0 &&
                ::symlink((tmp / "ours").c_str(), place.c_str()) == 0;
       }},
      {"a file",
       [](const fs::path& place, const fs::path&) { return std::ofstream(place).good(); }},
      // Only root may give a directory away; for anyone else this row is made as ours and is
      // left out.
      {"another user's",
       [](const fs::path& place, const fs::path&) {
         return ::mkdir(place.c_str(), 0700) == 0 && ::chown(place.c_str(), 1234, 1234) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(Expected(), ignored);
    fs::remove_all(tmp_ / "ours", ignored);
    if (!c.make(Expected(), tmp_)) {
      ASSERT_EQ(std::string(c.what), "another user's") << std::strerror(errno);
      continue;
    }
    std::string failure;
    EXPECT_EQ(UserTestDirectory(failure), "");
    EXPECT_NE(failure.find(Expected().string()), std::string::npos) << failure;
  }

  const fs::path runtime = tmp_ / "runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::string failure;
  EXPECT_EQ(UserTestDirectory(failure), "");
  EXPECT_NE(failure.find("XDG_RUNTIME_DIR"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(runtime / "varnok-tests"));
}

// scripts/private-shm makes a user who is not root the root of a user namespace: the number in
// the name stays the user's, or the user would land in root's directory. The user's own number
// is mapped to another one inside (0 for a user, 1234 for root), as a namespace may.
TEST(UserDirectory, NumberOutsideTheUserNamespace) {
  const uid_t outside = ::geteuid();
  const uid_t inside = outside == 0 ? 1234 : 0;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::string said;
    if (::unshare(CLONE_NEWUSER) != 0) {
      said = std::string("skip: no user namespace here: unshare: ") + std::strerror(errno);
    } else if (!(std::ofstream("/proc/self/uid_map") << inside << ' ' << outside << " 1\n")) {
      said = "failed to write /proc/self/uid_map";
    } else {
      said = std::to_string(::geteuid()) + " " + std::to_string(UidOutsideNamespaces());
    }
    const ssize_t ignored = ::write(report[1], said.data(), said.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(got));
  ::close(report[0]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
  EXPECT_EQ(said, std::to_string(inside) + " " + std::to_string(outside));
}

}  // namespace
}  // namespace varnok::test
