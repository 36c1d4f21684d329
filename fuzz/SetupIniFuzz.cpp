// setup.ini as any editor may leave it: load, change, save, load again, with the INI reader and
// editor and the number rule that SettingsFile uses (in memory: the file operations under it do
// not depend on the bytes, and the settings tests cover them). Checks that
// - the second load gives back what was saved (both positions, all 24 boxes);
// - the save kept every line it did not write: each line of the old file is in the new one,
//   in order and byte for byte, unless it holds one of our keys, whose value text alone changed;
//   the only new lines are our sections and our keys with the values written;
// - every key the program does not use reads the same before and after.
//
// Input: one byte with the two list sizes (low and high nibble), three bytes that flip boxes
// (bit 7 + n: chn<n>, bit n - 1: filt<n>), then the file's text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "IniText.h"
#include "ProfileNumber.h"

namespace varnok::fuzz {
namespace {

// Plain helpers for the line check, independent of the INI reader.
constexpr std::string_view kBlanks = " \t\r\f\v";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  for (;;) {
    const size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

struct Written {
  std::string_view section;
  std::string_view key;
  std::string value;
};

const Written* FindWritten(const std::vector<Written>& written, std::string_view name) {
  for (const Written& w : written)
    if (SameNoCase(w.key, name)) return &w;
  return nullptr;
}

// A line the save may have added: a section header or a key with its new value.
bool AddedLine(std::string_view line, const std::vector<Written>& written) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line == "[PORTS]" || line == "[FILTER]") return true;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const Written* w = FindWritten(written, line.substr(0, eq));
  return w && w->key == line.substr(0, eq) && line.substr(eq + 1) == w->value;
}

// The old line with only its value text replaced by the value written for its key.
bool RewrittenKeyLine(std::string_view old_line, std::string_view new_line, bool first,
                      const std::vector<Written>& written) {
  if (old_line.ends_with('\r')) {  // a CRLF line ending, not part of the value
    if (!new_line.ends_with('\r')) return false;
    old_line.remove_suffix(1);
    new_line.remove_suffix(1);
  }
  std::string_view content = old_line;
  if (first && content.starts_with(kBom)) content.remove_prefix(kBom.size());
  const size_t eq = content.find('=');
  if (eq == std::string_view::npos) return false;
  const Written* w = FindWritten(written, Trim(content.substr(0, eq)));
  if (!w) return false;
  const size_t at = old_line.size() - content.size() + eq + 1;
  const std::string_view raw = old_line.substr(at);
  const size_t lead = raw.find_first_not_of(kBlanks);
  std::string expect(old_line.substr(0, at));
  if (lead == std::string_view::npos) {
    expect.append(raw).append(w->value);  // an empty value: the new text follows the blanks
  } else {
    const size_t trail = raw.find_last_not_of(kBlanks) + 1;
    expect.append(raw.substr(0, lead)).append(w->value).append(raw.substr(trail));
  }
  return new_line == expect;
}

// For the report of a failed check: the line with its bytes escaped.
void Show(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s: \"", what);
  for (unsigned char c : line) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", c);
  }
  std::fprintf(stderr, "\"\n");
}

void CheckLinesKept(std::string_view before, std::string_view after,
                    const std::vector<Written>& written) {
  const std::vector<std::string_view> old_lines = SplitLines(before);
  const std::vector<std::string_view> new_lines = SplitLines(after);
  size_t j = 0;
  for (size_t i = 0; i < old_lines.size(); ++i) {
    const std::string_view old_line = old_lines[i];
    const bool last = i + 1 == old_lines.size();
    for (;; ++j) {
      Check(j < new_lines.size(), "a line of the old file is missing after the save");
      const std::string_view line = new_lines[j];
      if (line == old_line || RewrittenKeyLine(old_line, line, i == 0, written)) break;
      if (last) {
        // The old file ended without a line break: the save may add one, or, for a file that
        // was empty or only a byte-order mark, start its first section right there.
        if (line.ends_with('\r')) {
          const std::string_view bare = line.substr(0, line.size() - 1);
          if (bare == old_line || RewrittenKeyLine(old_line, bare, i == 0, written)) break;
        }
        if ((old_line.empty() || old_line == kBom) && line.starts_with(old_line) &&
            AddedLine(line.substr(old_line.size()), written))
          break;
      }
      if (!AddedLine(line, written)) {
        Show("old line", old_line);
        Show("new line", line);
        Fail("a line of the old file was changed by the save");
      }
    }
    ++j;
  }
  for (; j < new_lines.size(); ++j)
    Check(new_lines[j].empty() || AddedLine(new_lines[j], written),
          "the save added a line it did not write");
}

// Keys named in the old text, other than ours: [section] headers and name= lines under them.
std::vector<std::pair<std::string, std::string>> OtherKeys(std::string_view text,
                                                           const std::vector<Written>& written) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::string_view section;
  for (std::string_view line : SplitLines(text)) {
    const std::string_view t = Trim(line);
    if (t.starts_with('[')) {
      const size_t close = t.find(']');
      if (close != std::string_view::npos) section = Trim(t.substr(1, close - 1));
      continue;
    }
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = Trim(t.substr(0, eq));
    const Written* w = FindWritten(written, name);
    if (name.empty() || (w && SameNoCase(w->section, section))) continue;
    keys.emplace_back(section, name);
    if (keys.size() == 16) break;
  }
  return keys;
}

// The 26 keys in the order SettingsFile reads and writes them, with the bit of each box key.
struct OurKey {
  std::string_view section;
  std::string name;
  uint32_t bit;  // 0 for the port keys
};

const std::vector<OurKey>& OurKeys() {
  static const std::vector<OurKey> keys = [] {
    std::vector<OurKey> k = {{"PORTS", "MIDIINPORT", 0}, {"PORTS", "MIDIOUTPORT", 0}};
    for (int n = 1; n <= 16; ++n)
      k.push_back({"FILTER", "CHANNEL" + std::to_string(n), 1u << (7 + n)});
    for (int n = 1; n <= 8; ++n)
      k.push_back({"FILTER", "FILTER" + std::to_string(n), 1u << (n - 1)});
    return k;
  }();
  return keys;
}

struct Stored {
  int32_t input = 0, output = 0;
  uint32_t flags = 0;
  bool operator==(const Stored&) const = default;
};

// LoadSettings on text: what is missing or malformed gives 0; a box is ticked when not 0. The
// value texts of the other keys asked for come back in others, read in the same pass.
Stored Load(std::string_view text, std::span<const std::pair<std::string, std::string>> other_keys,
            std::vector<std::optional<std::string>>& others) {
  std::vector<ini::KeyRef> refs;
  for (const OurKey& k : OurKeys()) refs.push_back({k.section, k.name});
  for (const auto& [section, key] : other_keys) refs.push_back({section, key});
  std::vector<std::optional<std::string>> values = ini::Read(text, refs);
  Check(values.size() == refs.size(), "Read gave a value per key");
  auto number = [&](size_t i) { return ParseProfileInt(values[i].value_or(""), 0); };
  Stored s{number(0), number(1), 0};
  for (size_t i = 2; i < OurKeys().size(); ++i)
    if (number(i) != 0) s.flags |= OurKeys()[i].bit;
  others.assign(values.begin() + static_cast<std::ptrdiff_t>(OurKeys().size()), values.end());
  return s;
}

// The position SelectSavedPort leaves selected in a list of count entries.
int32_t Selected(int32_t saved, int count) { return saved >= 0 && saved < count ? saved : -1; }

void Run(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t counts = in.Byte();
  const uint32_t flip = uint32_t{in.Byte()} | uint32_t{in.Byte()} << 8 | uint32_t{in.Byte()} << 16;
  const std::string_view text(reinterpret_cast<const char*>(in.Here()), in.Left());

  // Load and select, as at the window's first showing; the user changes some boxes and closes.
  std::vector<Written> written;
  for (const OurKey& k : OurKeys()) written.push_back({k.section, k.name, ""});
  const auto other_keys = OtherKeys(text, written);
  std::vector<std::optional<std::string>> others_before, others_after;
  const Stored first = Load(text, other_keys, others_before);
  const Stored saved{Selected(first.input, counts & 0x0F), Selected(first.output, counts >> 4),
                     first.flags ^ flip};
  written[0].value = std::to_string(saved.input);
  written[1].value = std::to_string(saved.output);
  for (size_t i = 2; i < OurKeys().size(); ++i)
    written[i].value = (saved.flags & OurKeys()[i].bit) ? "1" : "0";
  std::vector<ini::Entry> entries;
  for (const Written& w : written) entries.push_back({w.section, w.key, w.value});
  const std::string after = ini::Write(text, entries);

  CheckLinesKept(text, after, written);
  Check(Load(after, other_keys, others_after) == saved, "a value did not survive a save");
  Check(others_before == others_after, "a key we do not write changed");
}

}  // namespace
}  // namespace varnok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::fuzz::Run(data, size);
  return 0;
}
