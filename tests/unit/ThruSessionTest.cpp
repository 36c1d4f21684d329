// The thru session's policy on the in-memory system: the saved choice is a port by who it is,
// found wherever it stands and waited for while away; a thru meant to run starts by itself once
// both ports are there, comes back after its system was lost, and waits no more once the user
// acts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MemoryMidiSystem.h"
#include "ThruSession.h"

namespace varnok {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

struct NullList final : PortListView {
  void AppendEntry(std::string_view) override {}
};

// What the session told, in order: "lists", "state", "changed", "lost running", "resume failed".
struct Recorder final : ThruEvents {
  std::vector<std::string> told;
  void ListsChanged() override { told.push_back("lists"); }
  void StateChanged() override { told.push_back("state"); }
  void SystemLost(const MidiSystem&, bool was_running) override {
    told.push_back(was_running ? "lost running" : "lost stopped");
  }
  void SystemChanged() override { told.push_back("changed"); }
  void ResumeFailed(StartProblem) override { told.push_back("resume failed"); }
  void PresenceChanged(Direction d, bool present) override {
    told.push_back(std::string(d == Direction::kIn ? "in " : "out ") + (present ? "back" : "gone"));
  }
};

// The ports of one listing: shown names, with the lasting name where it is another.
struct Ports {
  std::vector<std::string> sources, destinations;
  std::map<std::string, std::string> lasting = {};
};

class ThruSessionTest : public ::testing::Test {
 protected:
  // A session on `ports` with `saved` restored and the first lists filled, as a front end does.
  ThruSession& Make(const Ports& ports, const SavedPorts& saved, bool resume) {
    auto system = std::make_unique<test::MemoryMidiSystem>();
    midi = system.get();
    Set(ports);
    session = std::make_unique<ThruSession>(std::move(system));
    session->Restore(saved, resume);
    NullList in, out;
    session->FillPortLists(in, out);
    session->SetEvents(&events);
    session->ResumeIfListed();
    return *session;
  }
  void Set(const Ports& ports) {
    midi->sources = ports.sources;
    midi->destinations = ports.destinations;
    midi->lasting = ports.lasting;
  }
  // The ports change, and the session hears of it.
  void Replug(const Ports& ports) {
    Set(ports);
    midi->Change();
    session->Notified();
  }
  bool Connected(const std::string& call) const {
    return std::find(midi->calls.begin(), midi->calls.end(), call) != midi->calls.end();
  }

  test::MemoryMidiSystem* midi = nullptr;  // owned by the session
  std::unique_ptr<ThruSession> session;
  Recorder events;
};

SavedPort Named(int position, std::string lasting, std::string shown) {
  return {position, {std::move(lasting), std::move(shown)}};
}
const SavedPort kOwnOutput{0, {}};

// Each case starts a session that ran when the program ended, then the ports change as listed.
TEST_F(ThruSessionTest, TheSavedPortIsChosenWhereverItStandsAndWaitedForWhileAway) {
  struct Step {
    Ports ports;
    int in_row;       // where the chosen input stands, -1 away
    bool running;
  };
  struct Case {
    const char* what;
    SavedPort in;
    std::vector<Step> steps;  // the first is the start
    const char* connected;    // the input the thru relays from, at the end
  };
  const SavedPort keyboard = Named(0, "kbd:out", "Keyboard");
  const std::map<std::string, std::string> kbd{{"Keyboard", "kbd:out"}};
  const std::vector<Case> cases = {
      {"listed at another position", keyboard,
       {{{{"Pads", "Keyboard"}, {}, kbd}, 1, true}}, "connect-in kbd:out"},
      {"away at the start, then it comes", keyboard,
       {{{{"Pads"}, {}}, -1, false}, {{{"Pads", "Keyboard"}, {}, kbd}, 1, true}},
       "connect-in kbd:out"},
      {"another port takes its position first", keyboard,
       {{{{}, {}}, -1, false},
        {{{"Piano"}, {}}, -1, false},
        {{{"Piano", "Keyboard"}, {}, kbd}, 1, true}},
       "connect-in kbd:out"},
      {"twins: the lasting name tells them apart, in either order",
       Named(1, "kbd-2", "Keyboard (2)"),
       {{{{"Keyboard", "Keyboard (2)"}, {}, {{"Keyboard", "kbd-1"}, {"Keyboard (2)", "kbd-2"}}}, 1,
         true}},
       "connect-in kbd-2"},
      {"twins listed the other way round", Named(1, "kbd-2", "Keyboard (2)"),
       {{{{"Keyboard", "Keyboard (2)"}, {}, {{"Keyboard", "kbd-2"}, {"Keyboard (2)", "kbd-1"}}}, 0,
         true}},
       "connect-in kbd-2"},
      {"a device known by its socket: its twin in another socket is not taken",
       Named(0, "KB:MIDI 1 @1-2:1.0", "KB:MIDI 1"),
       {{{{"KB:MIDI 1"}, {}, {{"KB:MIDI 1", "KB:MIDI 1 @1-3:1.0"}}}, -1, false},
        {{{"KB:MIDI 1", "KB:MIDI 1 (2)"},
          {},
          {{"KB:MIDI 1", "KB:MIDI 1 @1-3:1.0"}, {"KB:MIDI 1 (2)", "KB:MIDI 1 @1-2:1.0"}}},
         1, true}},
       "connect-in KB:MIDI 1 @1-2:1.0"},
      {"its shown name on another system (a bridge)",
       Named(0, "20:0", "Midi Through:Midi Through Port-0"),
       {{{{"Other", "Midi Through:Midi Through Port-0"},
          {},
          {{"Midi Through:Midi Through Port-0", "Midi-Bridge:Midi Through Port-0 (capture)"}}},
         1, true}},
       "connect-in Midi-Bridge:Midi Through Port-0 (capture)"},
      {"a file of positions only: the port there", {1, {}},
       {{{{"Pads", "Keyboard"}, {}}, 1, true}}, "connect-in Keyboard"},
      {"a file of positions only, the list short at first", {1, {}},
       {{{{"Pads"}, {}}, -1, false}, {{{"Pads", "Keyboard"}, {}}, 1, true}},
       "connect-in Keyboard"},
      {"names whose ports are gone for good", keyboard,
       {{{{"Pads", "Piano"}, {}}, -1, false}, {{{"Piano", "Pads", "Organ"}, {}}, -1, false}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThruSession& s = Make(c.steps[0].ports, {c.in, kOwnOutput}, true);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      if (i > 0) Replug(c.steps[i].ports);
      EXPECT_EQ(s.ChosenRow(Direction::kIn), c.steps[i].in_row);
      EXPECT_EQ(s.Running(), c.steps[i].running);
      EXPECT_EQ(s.Waiting(), !c.steps[i].running);
      EXPECT_EQ(s.ChosenRow(Direction::kOut), 0);
    }
    if (c.connected) {
      EXPECT_THAT(midi->calls, ElementsAre(c.connected));
    } else {
      EXPECT_THAT(midi->calls, IsEmpty()) << "nothing relayed in the saved port's place";
      EXPECT_EQ(s.Start(), StartProblem::kNoInputChosen);
      EXPECT_EQ(s.Kept().input, c.in) << "the choice is kept while it is away";
    }
  }
}

TEST_F(ThruSessionTest, WhatSetupIniKeepsFollowsThePortAndStaysWhileItIsAway) {
  ThruSession& s = Make({{"Pads", "Keyboard"}, {"Synth"}}, {{1, {}}, {1, {}}}, false);
  // A position becomes the port there, with its names.
  EXPECT_EQ(s.Kept(), (SavedPorts{Named(1, "Keyboard", "Keyboard"), Named(1, "Synth", "Synth")}));
  Replug({{"Keyboard"}, {"Drums", "Synth"}});
  EXPECT_EQ(s.Kept(), (SavedPorts{Named(0, "Keyboard", "Keyboard"), Named(2, "Synth", "Synth")}));
  Replug({{}, {}});  // away: the last position and the names stay
  EXPECT_EQ(s.Kept(), (SavedPorts{Named(0, "Keyboard", "Keyboard"), Named(2, "Synth", "Synth")}));
  EXPECT_EQ(s.ChosenRow(Direction::kIn), -1);
  // The user's choice of our own output and of nothing.
  Replug({{"Keyboard"}, {"Synth"}});
  s.Choose(Direction::kOut, 0);
  s.Choose(Direction::kIn, -1);
  EXPECT_EQ(s.Kept(), (SavedPorts{{-1, {}}, kOwnOutput}));
}

TEST_F(ThruSessionTest, TheUsersOwnActionEndsTheWaiting) {
  struct Case {
    const char* what;
    void (*act)(ThruSession&);
  };
  const Case cases[] = {
      {"Start", [](ThruSession& s) { EXPECT_EQ(s.Start(), StartProblem::kNoInputs); }},
      {"Stop", [](ThruSession& s) { EXPECT_TRUE(s.Stop()); }},
      {"another output chosen", [](ThruSession& s) { s.Choose(Direction::kOut, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThruSession& s = Make({{}, {"Synth"}}, {Named(0, "Keyboard", "Keyboard"), kOwnOutput}, true);
    ASSERT_TRUE(s.Waiting());
    c.act(s);
    EXPECT_FALSE(s.Waiting());
    EXPECT_FALSE(s.MeantToRun());
    EXPECT_THAT(events.told, Contains("state"));
    Replug({{"Keyboard"}, {"Synth"}});
    EXPECT_FALSE(s.Running()) << "started after the user's own action";
  }
}

TEST_F(ThruSessionTest, ARunningThruLostWithItsSystemComesBackWithIt) {
  ThruSession& s = Make({{"Keyboard"}, {"Synth"}}, {{0, {}}, {1, {}}}, false);
  ASSERT_EQ(s.Start(), StartProblem::kNone);
  midi->reopen = [] {
    auto fresh = std::make_unique<test::MemoryMidiSystem>();
    fresh->sources = {"Piano", "Keyboard"};  // back at another position
    fresh->destinations = {"Synth"};
    return fresh;
  };
  events.told.clear();
  midi->Lose();
  s.Notified();
  EXPECT_FALSE(s.Running());
  EXPECT_TRUE(s.Waiting());
  EXPECT_TRUE(s.MeantToRun()) << "a close meanwhile saves it as running";
  EXPECT_THAT(events.told, ElementsAre("lists", "lost running", "state", "changed"));
  EXPECT_EQ(s.WatchFd(), -1);
  EXPECT_TRUE(s.NeedsTicks());

  events.told.clear();
  s.Tick();  // the system can be reached again: it starts by itself
  EXPECT_TRUE(s.Running());
  EXPECT_FALSE(s.Waiting());
  EXPECT_EQ(s.ChosenRow(Direction::kIn), 1);
  EXPECT_THAT(events.told, ElementsAre("lists", "changed", "state"));
  EXPECT_FALSE(s.NeedsTicks());
  ASSERT_TRUE(s.Stop());
}

TEST_F(ThruSessionTest, AStopWhileTheSystemIsAwayMeansItStaysStopped) {
  ThruSession& s = Make({{"Keyboard"}, {"Synth"}}, {{0, {}}, {1, {}}}, false);
  ASSERT_EQ(s.Start(), StartProblem::kNone);
  midi->reopen = [] {
    auto fresh = std::make_unique<test::MemoryMidiSystem>();
    fresh->sources = {"Keyboard"};
    fresh->destinations = {"Synth"};
    return fresh;
  };
  midi->Lose();
  s.Notified();
  EXPECT_TRUE(s.Stop());
  s.Tick();
  EXPECT_FALSE(s.Running());
  EXPECT_EQ(s.ChosenRow(Direction::kIn), 0) << "the choice stays";
}

TEST_F(ThruSessionTest, AResumeThatFailsSaysSoAndWaitsNoMore) {
  ThruSession& s = Make({{}, {"Synth"}}, {{0, {}}, {1, {}}}, true);
  midi->refuse = {"Keyboard"};
  Replug({{"Keyboard"}, {"Synth"}});
  EXPECT_FALSE(s.Running());
  EXPECT_FALSE(s.Waiting());
  EXPECT_THAT(events.told, Contains("resume failed"));
  EXPECT_THAT(midi->calls, Not(Contains("connect-out Synth")));
}

TEST_F(ThruSessionTest, ARunningThruReattachesItsPortByWhoItIs) {
  const std::map<std::string, std::string> kbd{{"Keyboard", "kbd:out"}};
  ThruSession& s = Make({{"Keyboard"}, {"Synth"}, kbd}, {{0, {}}, {1, {}}}, false);
  ASSERT_EQ(s.Start(), StartProblem::kNone);
  midi->calls.clear();
  Replug({{"Piano"}, {"Synth"}});  // the keyboard went; nothing takes its place
  EXPECT_THAT(midi->calls, Not(Contains("reconnect-in Piano")));
  Replug({{"Piano", "Keyboard"}, {"Synth"}, kbd});
  EXPECT_THAT(midi->calls, Contains("reconnect-in kbd:out"));
  EXPECT_TRUE(s.Running());

  // Back, but the connection fails for now: tried again at each tick until it is made.
  Replug({{"Piano"}, {"Synth"}});
  midi->refuse = {"kbd:out"};
  Replug({{"Piano", "Keyboard"}, {"Synth"}, kbd});
  EXPECT_TRUE(s.NeedsTicks());
  midi->calls.clear();
  s.Tick();
  EXPECT_THAT(midi->calls, ElementsAre("reconnect-in kbd:out"));
  EXPECT_TRUE(s.NeedsTicks());
  midi->refuse.clear();
  s.Tick();
  EXPECT_FALSE(s.NeedsTicks());
  midi->calls.clear();
  s.Tick();
  EXPECT_THAT(midi->calls, IsEmpty()) << "made: nothing more to try";
}

// setup.ini read again under a running thru: only the side whose choice changed moves; a new
// input first releases what the old one left sounding; a new port that is away stops the thru,
// which then waits for it.
TEST_F(ThruSessionTest, AChoiceReadAgainMovesOnlyItsSide) {
  const SavedPorts first{Named(0, "Keyboard", "Keyboard"), Named(1, "Synth", "Synth")};
  ThruSession& s = Make({{"Keyboard", "Pads"}, {"Synth", "Drums"}}, first, true);
  ASSERT_TRUE(s.Running());
  midi->Inject({0x90, 0x3C, 0x64});  // a note the keyboard holds
  midi->calls.clear();
  midi->delivered.clear();

  s.Rechoose(first);
  EXPECT_THAT(midi->calls, IsEmpty()) << "nothing changed, nothing moves";

  s.Rechoose({first.input, Named(2, "Drums", "Drums")});
  EXPECT_THAT(midi->calls, ElementsAre("sync", "disconnect-out", "connect-out Drums"));
  EXPECT_EQ(midi->delivered, std::vector<uint32_t>{0x00403C80u}) << "the Note Off, on the Synth";
  midi->calls.clear();
  midi->delivered.clear();

  midi->Inject({0x91, 0x40, 0x64});  // held on the Drums, from the keyboard
  midi->delivered.clear();
  s.Rechoose({Named(1, "Pads", "Pads"), Named(2, "Drums", "Drums")});
  EXPECT_THAT(midi->calls, ElementsAre("sync", "disconnect-in", "connect-in Pads"));
  EXPECT_EQ(midi->delivered, std::vector<uint32_t>{0x00404081u}) << "released as the keyboard went";
  EXPECT_TRUE(s.Running());

  events.told.clear();
  s.Rechoose({Named(0, "Organ", "Organ"), Named(2, "Drums", "Drums")});
  EXPECT_FALSE(s.Running());
  EXPECT_TRUE(s.Waiting());
  Replug({{"Keyboard", "Pads", "Organ"}, {"Synth", "Drums"}});
  EXPECT_TRUE(s.Running());
  EXPECT_THAT(midi->calls, Contains("connect-in Organ"));
}

TEST_F(ThruSessionTest, ARunningThruTellsOfItsPortGoingAndComingBack) {
  ThruSession& s = Make({{"Keyboard"}, {"Synth"}}, {{0, {}}, {1, {}}}, true);
  ASSERT_TRUE(s.Running());
  events.told.clear();
  Replug({{}, {"Synth"}});
  Replug({{}, {"Synth"}});  // other news: said once
  Replug({{"Keyboard"}, {"Synth"}});
  Replug({{"Keyboard"}, {}});
  EXPECT_THAT(events.told, ElementsAre("in gone", "in back", "out gone"));
  EXPECT_TRUE(s.Running()) << "a port that went leaves the thru running, for its return";
}

}  // namespace
}  // namespace varnok
