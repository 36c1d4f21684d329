#include "SystemTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MemoryMidiSystem.h"

namespace varnok {
namespace {

// A table of two kinds, "best" above "fallback", whose openers give a memory system of their
// kind while that kind is reachable, and record each try.
struct TwoKinds {
  bool best_reachable = false;
  bool fallback_reachable = false;
  std::vector<std::string> tries = {};  // "best quietly", "fallback loudly", ...

  SystemTable Choice() {
    const auto opener = [this](const char* kind, const bool* reachable) {
      return [this, kind, reachable](bool quietly) -> std::unique_ptr<MidiSystem> {
        tries.push_back(std::string(kind) + (quietly ? " quietly" : " loudly"));
        if (!*reachable) return nullptr;
        auto system = std::make_unique<test::MemoryMidiSystem>();
        system->back_end = kind;
        return system;
      };
    };
    return SystemTable({{"best", opener("best", &best_reachable)},
                         {"fallback", opener("fallback", &fallback_reachable)}});
  }
};

TEST(SystemTable, TheBestReachableKindOpensAndNoneWithNeither) {
  struct Case {
    bool best, fallback;
    std::string_view opened;
    std::vector<std::string> tries;
  };
  const Case cases[] = {
      {true, true, "best", {"best loudly"}},
      {false, true, "fallback", {"best loudly", "fallback loudly"}},
      {false, false, kNoBackEnd, {"best loudly", "fallback loudly"}},
  };
  for (const Case& c : cases) {
    TwoKinds kinds{c.best, c.fallback};
    const auto system = kinds.Choice().OpenBest();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->BackEnd(), c.opened) << c.best << c.fallback;
    EXPECT_EQ(kinds.tries, c.tries) << c.best << c.fallback;
  }
}

// What the window's retry gives, for each present system: only a better kind replaces a working
// one; a lost one opens again as its own kind, never as another; NoMidiSystem takes any.
TEST(SystemTable, ABetterKindOrALostOneAgainIsOpenedInstead) {
  struct Case {
    const char* name;
    std::string present;  // its kind; kNoBackEnd: NoMidiSystem
    bool lost;
    bool best_reachable;
    bool may_change;
    std::string_view opened;  // empty: nothing
    std::vector<std::string> tries;
  };
  const Case cases[] = {
      {"fallback, best comes", "fallback", false, true, true, "best", {"best quietly"}},
      {"fallback, best away", "fallback", false, false, true, "", {"best quietly"}},
      {"best, working", "best", false, true, false, "", {}},
      {"best, lost", "best", true, true, true, "reopened", {}},
      {"fallback, lost", "fallback", true, true, true, "reopened", {}},
      {"none, best comes", std::string(kNoBackEnd), true, true, true, "best", {"best quietly"}},
      {"none, only fallback",
       std::string(kNoBackEnd), true, false, true, "fallback", {"best quietly", "fallback quietly"}},
      {"kind not in the table", "memory", false, true, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoKinds kinds{c.best_reachable, true};
    const SystemTable choice = kinds.Choice();
    std::unique_ptr<MidiSystem> present;
    if (c.present == kNoBackEnd) {
      present = std::make_unique<NoMidiSystem>();
    } else {
      auto memory = std::make_unique<test::MemoryMidiSystem>();
      memory->back_end = c.present;
      memory->reopen = [] {
        auto again = std::make_unique<test::MemoryMidiSystem>();
        again->back_end = "reopened";
        return again;
      };
      if (c.lost) memory->Lose();
      present = std::move(memory);
    }
    EXPECT_EQ(choice.MayChange(*present), c.may_change);
    const auto fresh = choice.OpenInstead(*present);
    EXPECT_EQ(fresh ? fresh->BackEnd() : "", c.opened);
    EXPECT_EQ(kinds.tries, c.tries);
  }
}

}  // namespace
}  // namespace varnok
