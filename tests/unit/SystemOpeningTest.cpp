#include "SystemOpening.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemoryMidiSystem.h"
#include "ThruSession.h"

namespace varnok {
namespace {

struct ListRecorder final : PortListView {
  std::vector<std::string> entries;
  void AppendEntry(std::string_view t) override { entries.emplace_back(t); }
};

// Only a bound against a hang: the opener waits this long for the test to let it go.
constexpr auto kGateLimit = std::chrono::seconds(10);

TEST(SystemOpening, SessionIsMadeWhileTheSystemOpensAndTakesItAttached) {
  std::promise<void> gate;
  std::shared_future<void> let_go = gate.get_future().share();
  bool let_go_before_opening = false;
  std::thread::id opener_thread;
  test::MemoryMidiSystem* opened = nullptr;
  auto opener = [&]() -> std::unique_ptr<MidiSystem> {
    let_go_before_opening = let_go.wait_for(kGateLimit) == std::future_status::ready;
    opener_thread = std::this_thread::get_id();
    auto system = std::make_unique<test::MemoryMidiSystem>();
    system->sources = {"a"};
    system->destinations = {"x"};
    opened = system.get();
    return system;
  };

  // Made while the opener is held back: a session that waited for its system would leave the
  // opener to give up on the gate first.
  ThruSession session(SystemOpening::Start(opener));
  session.Flags().SetKind(1, true);  // the relay is the session's from the start
  gate.set_value();

  ListRecorder in, out;
  session.FillPortLists(in, out);
  EXPECT_TRUE(let_go_before_opening);
  ASSERT_EQ(&session.System(), opened);
  EXPECT_EQ(opened->attached_on, opener_thread);  // attached on the opening thread...
  EXPECT_NE(opener_thread, std::this_thread::get_id());
  EXPECT_EQ(opened->AttachedRelay(), &session.GetRelay());  // ...with the session's relay
  EXPECT_EQ(in.entries, std::vector<std::string>{"a"});
  EXPECT_EQ(out.entries, (std::vector<std::string>{"Own output", "x"}));
  ASSERT_TRUE(session.Open(Direction::kIn, 0));
  EXPECT_EQ(opened->calls.back(), "connect-in a");
}

// Whether opened on a thread or open already, a system that is missing or whose relay path
// cannot start leaves the session on no system, as it would have been made with one.
TEST(SystemOpening, MissingOrUnattachableSystemLeavesNoSystem) {
  const auto refusing = [] {
    auto system = std::make_unique<test::MemoryMidiSystem>();
    system->refuse_relay = true;
    return system;
  };
  const auto working = [] { return std::make_unique<test::MemoryMidiSystem>(); };
  struct Case {
    const char* what;
    std::function<std::unique_ptr<SystemOpening>()> opening;
    std::string_view system;
  };
  const Case cases[] = {
      {"thread, none opened", [] { return SystemOpening::Start([] { return nullptr; }); }, "none"},
      {"thread, relay refused", [&] { return SystemOpening::Start(refusing); }, "none"},
      {"thread, working", [&] { return SystemOpening::Start(working); }, "memory"},
      {"ready, none", [] { return SystemOpening::Ready(nullptr); }, "none"},
      {"ready, relay refused", [&] { return SystemOpening::Ready(refusing()); }, "none"},
      {"ready, working", [&] { return SystemOpening::Ready(working()); }, "memory"},
  };
  for (const Case& c : cases) {
    ThruSession session(c.opening());
    ListRecorder in, out;
    session.FillPortLists(in, out);
    EXPECT_EQ(session.System().SystemName(), c.system) << c.what;
    EXPECT_EQ(out.entries.size(), 1u) << c.what;  // the first output entry alone
  }
}

// Nobody takes the system (the program ends before its window first shows, or no session
// ever came): the opening thread ends and the system it opened is closed, attached or not.
TEST(SystemOpening, UntakenSystemIsClosed) {
  for (const bool with_session : {false, true}) {
    bool destroyed = false;
    auto opening = SystemOpening::Start([&] {
      auto system = std::make_unique<test::MemoryMidiSystem>();
      system->destroyed = &destroyed;
      return system;
    });
    if (with_session) {
      ThruSession session(std::move(opening));
    } else {
      opening.reset();
    }
    EXPECT_TRUE(destroyed) << with_session;
  }
}

}  // namespace
}  // namespace varnok
