// The session's end: both sides closed, the held notes released before the output closes, and the
// system let go, within a bound; a system that does not let go in time stays with the ending
// thread, and the caller is told.
#include <gmock/gmock.h>

#include <future>
#include <memory>
#include <optional>

#include "MemoryMidiSystem.h"
#include "SystemTable.h"
#include "ThruSession.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct NoList final : PortListView {
  void AppendEntry(std::string_view) override {}
};

constexpr uint32_t kHeldNote = PackShortMessage(0x90, 0x3C, 0x64);
constexpr uint32_t kItsRelease = PackShortMessage(0x80, 0x3C, 0x40);

// A session relaying from "Keyboard" to "Synth" with a note held down; the system's calls are
// kept in `calls` once it is destroyed.
struct Running {
  Running() {
    auto owned = std::make_unique<test::MemoryMidiSystem>();
    midi = owned.get();
    midi->sources = {"Keyboard"};
    midi->destinations = {"Synth"};
    midi->calls_kept = &calls;
    session = std::make_unique<ThruSession>(std::move(owned));
    NoList in, out;
    session->FillPortLists(in, out);
    EXPECT_TRUE(session->Open(Direction::kIn, 0));
    EXPECT_TRUE(session->Open(Direction::kOut, 0));
    midi->Inject({0x90, 0x3C, 0x64});
    midi->calls.clear();
  }
  test::MemoryMidiSystem* midi;  // the session's, until it lets go
  std::unique_ptr<ThruSession> session;
  std::optional<std::vector<std::string>> calls;
};

TEST(SessionEnd, ClosesBothSidesThenLetsGoOfTheSystem) {
  Running thru;
  std::vector<uint32_t> sent_before_each_disconnect;
  thru.midi->disconnecting = [&] { sent_before_each_disconnect = thru.midi->delivered; };
  EXPECT_TRUE(thru.session->End(10s));
  ASSERT_TRUE(thru.calls) << "the system was not let go";
  EXPECT_THAT(*thru.calls, ElementsAre("sync", "disconnect-in", "sync", "disconnect-out"));
  EXPECT_THAT(sent_before_each_disconnect, ElementsAre(kHeldNote, kItsRelease));
  EXPECT_FALSE(thru.session->IsOpen(Direction::kIn));
  EXPECT_FALSE(thru.session->IsOpen(Direction::kOut));
  // What the window may still ask finds nothing, and no system is looked for in its place: a
  // look could open a client on the very server that hangs.
  EXPECT_TRUE(thru.session->System().ListPorts(Direction::kIn).empty());
  EXPECT_FALSE(SystemTable::Compiled().MayChange(thru.session->System()));
}

// A JACK server that hangs takes a request and never answers: End gives up at its bound and says
// so; the ending thread keeps the session until the system lets go, and the session's destructor
// waits for it.
TEST(SessionEnd, GivesUpOnASystemThatDoesNotLetGo) {
  Running thru;
  std::promise<void> answer;
  const std::shared_future<void> answered = answer.get_future().share();
  thru.midi->disconnecting = [answered] { answered.wait(); };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(thru.session->End(50ms));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("did not let go within 50 ms"));
  EXPECT_FALSE(thru.calls) << "the system was let go while it hung";
  answer.set_value();
  thru.session.reset();
  ASSERT_TRUE(thru.calls);
  EXPECT_THAT(*thru.calls, ElementsAre("sync", "disconnect-in", "sync", "disconnect-out"));
}

// The program may end before its window first shows, while the first system still opens: that
// opening is waited for within the bound too, and the system it opened is closed.
TEST(SessionEnd, WaitsForAFirstSystemStillOpeningWithinTheBound) {
  for (const bool opening_hangs : {false, true}) {
    SCOPED_TRACE(opening_hangs ? "the opening hangs" : "the opening ends");
    std::promise<void> open;
    const std::shared_future<void> opened = open.get_future().share();
    if (!opening_hangs) open.set_value();
    bool destroyed = false;
    auto session = std::make_unique<ThruSession>(SystemOpening::Start([&, opened] {
      opened.wait();
      auto system = std::make_unique<test::MemoryMidiSystem>();
      system->destroyed = &destroyed;
      return system;
    }));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(session->End(opening_hangs ? 50ms : 10s), !opening_hangs);
    (void)::testing::internal::GetCapturedStderr();
    if (opening_hangs) {
      EXPECT_FALSE(destroyed);
      open.set_value();
      session.reset();
    }
    EXPECT_TRUE(destroyed);
  }
}

}  // namespace
}  // namespace varnok
