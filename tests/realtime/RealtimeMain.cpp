// The realtime tier's main: the test program's own cases, each judged by the relay watch once
// it has ended (its fixture gone, so no relay path runs). The case fails if a call of ours
// allocated, locked or made a system call on the relay path, or if the platform's system calls
// broke the system's rule; its counts are printed either way.
#include <gtest/gtest.h>

#include <cstdio>

#include "RelayWatch.h"

namespace varnok::test {
namespace {

#ifdef VARNOK_WATCH_ALSA
constexpr watch::Rule kRule = watch::Rule::kAlsa;
#else
constexpr watch::Rule kRule = watch::Rule::kJack;
#endif

class JudgeEachCase final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { watch::Reset(); }
  // Called after the fixture is deleted and before the case's result is printed: a failure
  // added here is the case's.
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const watch::Verdict v = watch::Judge(kRule);
    std::printf("[ realtime ] %s.%s: %s\n", info.test_suite_name(), info.name(), v.counts.c_str());
    std::fflush(stdout);
    if (!v.failures.empty()) ADD_FAILURE() << "the relay path broke its rule:\n" << v.failures;
  }
};

}  // namespace
}  // namespace varnok::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string why;
  if (!varnok::test::watch::Start(why)) {
    std::fprintf(stderr, "the relay watch cannot start: %s\n", why.c_str());
    return 1;
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new varnok::test::JudgeEachCase);
  return RUN_ALL_TESTS();
}
