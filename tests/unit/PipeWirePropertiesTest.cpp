// The client properties the program puts into PIPEWIRE_PROPS, beside what the user put there.
#include <gtest/gtest.h>

#include "PipeWireProperties.h"

namespace varnok::pipewire {
namespace {

// Results are compared to the last blank. Our keys go in before the user's closing brace, so a
// newline after it stays, or at the end where there are no braces; blank input gives a new object.
// A key that the user has set is not added again, whatever its value: with jack.fill-aliases =
// false only jack.fix-midi-events is added.
TEST(PipeWireProperties, OursAreAddedAndTheUsersKept) {
  struct Case {
    const char* what;
    std::string user, result;
  };
  const Case cases[] = {
      {"nothing set", "", "{ jack.fix-midi-events = false jack.fill-aliases = true }"},
      {"blanks only", " \n", "{ jack.fix-midi-events = false jack.fill-aliases = true }"},
      {"an object of the user's", "{ node.latency = 256/48000 }\n",
       "{ node.latency = 256/48000  jack.fix-midi-events = false jack.fill-aliases = true }\n"},
      {"keys without braces", "node.latency = 256/48000",
       "node.latency = 256/48000 jack.fix-midi-events = false jack.fill-aliases = true"},
      {"the user chose one of ours", "{ jack.fill-aliases = false }",
       "{ jack.fill-aliases = false  jack.fix-midi-events = false }"},
      {"the user chose both", "jack.fix-midi-events = true jack.fill-aliases = false",
       "jack.fix-midi-events = true jack.fill-aliases = false"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithOurClientProperties(c.user), c.result) << c.what;
}

}  // namespace
}  // namespace varnok::pipewire
