#pragma once
// Whether the thru is to start by itself at the next start: the running state the program ended
// in, kept in a section of its own so that the 26 port and filter keys stay as they are.
//
// [STATE]  RUNNING   "1": start once the saved ports are there; anything else, or no key, stopped
//
// A program that ends stopped writes the key only when the file has it already, so a file of a
// program that never ran the thru is not changed by this section at all.

#include <optional>
#include <string_view>

#include "IniText.h"

namespace varnok {

inline constexpr std::string_view kStateSection = "STATE";
inline constexpr std::string_view kRunningKey = "RUNNING";

// The value read from setup.ini's text.
bool ReadRunAtStart(std::string_view text);

// The entry to write for `running` into `text`, or nullopt when the text is to stay as it is.
std::optional<ini::Entry> RunAtStartEntry(std::string_view text, bool running);

}  // namespace varnok
