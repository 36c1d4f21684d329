/*
 * Merges our libjack properties into PIPEWIRE_PROPS: a pure text step splices in the keys that are
 * absent, and a second step reads and rewrites the environment around it.
 */
#include "PipeWireProperties.h"

#include <cstdlib>

#include "PipeWireVersion.h"

namespace varnok::pipewire {

namespace {

struct Property {
  std::string_view key, value;
};
constexpr Property kOurs[] = {
    {"jack.fix-midi-events", "false"},
    {"jack.fill-aliases", "true"},
};

}  // namespace

std::string WithOurClientProperties(std::string_view user) {
  std::string missing;
  for (const auto& [key, value] : kOurs)
    if (user.find(key) == std::string_view::npos)
      missing += (missing.empty() ? "" : " ") + std::string(key) + " = " + std::string(value);
  std::string props(user);
  if (missing.empty()) return props;
  // Trailing blanks are skipped so that a closing brace is found: "{ a = 1 }\n" gets ours inside
  // the brace, "a = 1" gets them appended.
  const auto last = props.find_last_not_of(" \t\n");
  if (last == std::string::npos)
    props = "{ " + missing + " }";
  else if (props[last] == '}')
    props.insert(last, " " + missing + " ");
  else
    props += " " + missing;
  return props;
}

void AskForOurClientProperties() {
  if (!LibjackIsPipeWire()) return;
  const char* user = std::getenv("PIPEWIRE_PROPS");
  ::setenv("PIPEWIRE_PROPS", WithOurClientProperties(user ? user : "").c_str(), 1);
}

}  // namespace varnok::pipewire
