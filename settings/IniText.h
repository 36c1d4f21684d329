#pragma once
// Reading and editing INI text by the private-profile rules, on the file's bytes as they are.
// Section and key names match without regard to ASCII case; blanks around names and values are
// trimmed; a value in matching quotes (' or ") loses them; the first of repeated sections or keys
// wins; lines end in LF or CRLF; a UTF-8 BOM before the first line is not part of its name.
// Editing changes only the value text of keys that are written, adds missing keys at the end of
// their section and missing sections at the end, and keeps every other byte in place.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::ini {

struct KeyRef {
  std::string_view section;
  std::string_view key;
};

struct Entry {
  std::string_view section;
  std::string_view key;
  std::string_view value;  // one line of text, written as is
};

// The value text of each key, in the order asked; nullopt where the section or key is missing.
std::vector<std::optional<std::string>> Read(std::string_view text, std::span<const KeyRef> keys);

// The text with every entry written, as one pass over the text.
std::string Write(std::string_view text, std::span<const Entry> entries);

// `value` as an entry's value text that Read gives back as `value`: in quotes where the reading
// would change it (blanks at an end, a pair of quotes around it), as it stands otherwise.
std::string AsValueText(std::string_view value);

}  // namespace varnok::ini
