// One program per settings file, on real locks and sockets: who gets the instance, the hand-over
// to the running program with its token, a holder killed with SIGKILL, what the key names, and
// what the running program does with peers that do not speak its line.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "SingleInstance.h"

namespace varnok::test {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    std::string pattern = (fs::temp_directory_path() / "varnok-instance-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    ini_ = dir_ / "setup.ini";
    fs::create_directory(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
  }
  ~SingleInstanceTest() override {
    if (old_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // ClaimInstance in a child process, as a later start; its outcome as the exit status, after
  // `then` ran there (with the claim held).
  pid_t ClaimInChild(const fs::path& settings, const char* token = nullptr,
                     void (*then)() = nullptr, InstanceRole role = InstanceRole::kWindow) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (token) ::setenv("DESKTOP_STARTUP_ID", token, 1);
      const InstanceClaim claim = ClaimInstance(settings, role);
      if (then) then();
      // What runs elsewhere as the outcome's high bits: headless, and the pid of this test.
      const int elsewhere = claim.outcome != InstanceClaim::kRunsElsewhere
                                ? 0
                                : (claim.running_headless ? 8 : 0) |
                                      (claim.running_pid == ::getppid() ? 16 : 0);
      ::_exit(static_cast<int>(claim.outcome) | elsewhere);
    }
    return child;
  }
  // The child's outcome, while this process's event loop runs (it answers the hand-over).
  static int OutcomeOf(pid_t child) {
    int status = -1;
    const bool ended = QTest::qWaitFor(
        [&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30000);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the child did not end";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  fs::path ini_;
  std::optional<std::string> old_runtime_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverWithItsTokenAndEnds) {
  std::vector<QString> raised;
  SingleInstance running(ClaimInstance(ini_), [&](const QString& token) { raised.push_back(token); });
  struct Case {
    const char* what;
    fs::path settings;
    const char* token;
    int outcome;
  };
  fs::create_directory(dir_ / "portable");
  const std::vector<Case> cases = {
      {"the same file", ini_, nullptr, InstanceClaim::kHandedOver},
      {"the same file by another path", dir_ / "portable" / ".." / "setup.ini", "id_TIME42",
       InstanceClaim::kHandedOver},
      {"a setup.ini of its own", dir_ / "portable" / "setup.ini", nullptr, InstanceClaim::kFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OutcomeOf(ClaimInChild(c.settings, c.token)), c.outcome);
  }
  EXPECT_THAT(raised, ::testing::ElementsAre(QString(), QStringLiteral("id_TIME42")));
}

// A headless program has no window to bring up, and a headless start brings up none: the later
// start is told what runs, with the pid.
TEST_F(SingleInstanceTest, WhatRunsIsToldWhereNothingIsBroughtUp) {
  struct Case {
    const char* what;
    bool running_headless;
    InstanceRole later;
    int outcome;  // with the bits ClaimInChild adds
    bool raised;
  };
  constexpr int kElsewhere = InstanceClaim::kRunsElsewhere | 16;
  const Case cases[] = {
      {"window, then a window", false, InstanceRole::kWindow, InstanceClaim::kHandedOver, true},
      {"window, then headless", false, InstanceRole::kHeadless, kElsewhere, false},
      {"headless, then a window", true, InstanceRole::kWindow, kElsewhere | 8, false},
      {"headless, then headless", true, InstanceRole::kHeadless, kElsewhere | 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool raised = false;
    SingleInstance running(ClaimInstance(ini_, c.running_headless ? InstanceRole::kHeadless
                                                                  : InstanceRole::kWindow),
                           c.running_headless ? SingleInstance::Activate()
                                              : [&](const QString&) { raised = true; });
    EXPECT_EQ(OutcomeOf(ClaimInChild(ini_, nullptr, nullptr, c.later)), c.outcome);
    EXPECT_EQ(raised, c.raised);
  }
}

TEST_F(SingleInstanceTest, AHolderKilledWithSigkillKeepsNoStartOut) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const InstanceClaim claim = ClaimInstance(ini_);
    const char byte = claim.outcome == InstanceClaim::kFirst ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    ::pause();  // holds the lock, and never answers
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  const InstanceClaim claim = ClaimInstance(ini_);
  EXPECT_EQ(claim.outcome, InstanceClaim::kFirst) << claim.problem;
}

TEST_F(SingleInstanceTest, ARuntimeDirectoryOthersCanEnterIsNotUsed) {
  fs::permissions(dir_ / "runtime", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  const InstanceClaim claim = ClaimInstance(ini_);
  EXPECT_EQ(claim.outcome, InstanceClaim::kUnchecked);
  EXPECT_THAT(claim.problem, ::testing::HasSubstr("not a private directory"));
}

// A peer that sends something else, or nothing whole, raises nothing and does not keep the
// next start from being answered.
TEST_F(SingleInstanceTest, PeersThatDoNotSpeakTheLineRaiseNothing) {
  int raised = 0;
  SingleInstance running(ClaimInstance(ini_), [&](const QString&) { ++raised; });
  const fs::path socket_path =
      dir_ / "runtime" / ("varnok-midi-thru-" + InstanceKey(ini_) + ".socket");
  for (const std::string& bytes : {std::string("raise\n"), std::string(5000, 'a'),
                                  std::string("activate"), std::string()}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (!bytes.empty()) {
      ASSERT_GT(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 0);
    }
    QTest::qWait(50);
    ::close(fd);
    QTest::qWait(20);
  }
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(OutcomeOf(ClaimInChild(ini_)), InstanceClaim::kHandedOver);
  EXPECT_EQ(raised, 1);
}

TEST(InstanceKey, NamesTheCanonicalPath) {
  const fs::path dir = fs::temp_directory_path();
  EXPECT_EQ(InstanceKey(dir / "a" / ".." / "setup.ini"), InstanceKey(dir / "setup.ini"));
  EXPECT_NE(InstanceKey(dir / "a" / "setup.ini"), InstanceKey(dir / "setup.ini"));
  EXPECT_EQ(InstanceKey(dir / "setup.ini").size(), 16u);
}

}  // namespace
}  // namespace varnok::test
