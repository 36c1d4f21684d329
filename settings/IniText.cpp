#include "IniText.h"

#include <algorithm>
#include <cstddef>

namespace varnok::ini {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// One line of the text: its content [begin, end) without the line ending, and where the next
// line starts (== end when the text ends without a line ending).
struct Line {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
};

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    if (text_.starts_with(kBom)) pos_ = kBom.size();
  }
  bool Next(Line& line) {
    if (pos_ >= text_.size()) return false;
    size_t nl = text_.find('\n', pos_);
    line.begin = pos_;
    line.next = nl == std::string_view::npos ? text_.size() : nl + 1;
    line.end = nl == std::string_view::npos ? text_.size() : nl;
    if (line.end > line.begin && text_[line.end - 1] == '\r') --line.end;
    pos_ = line.next;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

enum class Kind { kBlank, kComment, kSection, kKey, kOther };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  size_t value_begin = 0;  // key only: the trimmed value, as offsets into the text
  size_t value_end = 0;
};

Parsed Parse(std::string_view text, const Line& line) {
  std::string_view content = text.substr(line.begin, line.end - line.begin);
  std::string_view trimmed = Trim(content);
  Parsed p;
  if (trimmed.empty()) {
    p.kind = Kind::kBlank;
    return p;
  }
  if (trimmed[0] == ';' || trimmed[0] == '#') {
    // Only a place marker for adding keys; such a line never matches one of our names anyway.
    p.kind = Kind::kComment;
    return p;
  }
  if (trimmed[0] == '[') {
    size_t close = trimmed.find(']');
    if (close != std::string_view::npos) {
      p.kind = Kind::kSection;
      p.name = Trim(trimmed.substr(1, close - 1));
      return p;
    }
  }
  size_t eq = content.find('=');
  if (eq != std::string_view::npos) {
    p.name = Trim(content.substr(0, eq));
    if (!p.name.empty()) {
      std::string_view raw = content.substr(eq + 1);
      std::string_view value = Trim(raw);
      size_t lead = value.empty() ? raw.size() : raw.find_first_not_of(kBlanks);
      size_t offset = line.begin + eq + 1 + lead;
      p.kind = Kind::kKey;
      p.value_begin = offset;
      p.value_end = offset + value.size();
      return p;
    }
  }
  p.kind = Kind::kOther;
  return p;
}

std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::string_view LineEnding(std::string_view text) {
  size_t nl = text.find('\n');
  return (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
}

// Walks the text once and reports, for the first occurrence of each wanted section, its header
// and the lines inside it. Later occurrences of a wanted section are passed over.
template <typename OnHeader, typename OnLine>
void Walk(std::string_view text, const std::vector<std::string_view>& sections, OnHeader on_header,
          OnLine on_line) {
  std::vector<bool> seen(sections.size(), false);
  int current = -1;
  Lines lines(text);
  Line line;
  while (lines.Next(line)) {
    Parsed p = Parse(text, line);
    if (p.kind == Kind::kSection) {
      current = -1;
      for (size_t i = 0; i < sections.size(); ++i) {
        if (!seen[i] && SameName(sections[i], p.name)) {
          seen[i] = true;
          current = static_cast<int>(i);
          on_header(static_cast<size_t>(current), line);
          break;
        }
      }
    } else if (current >= 0) {
      on_line(static_cast<size_t>(current), line, p);
    }
  }
}

template <typename T>
std::vector<std::string_view> SectionsOf(std::span<const T> items, std::vector<size_t>& index) {
  std::vector<std::string_view> sections;
  for (const T& item : items) {
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](std::string_view s) { return SameName(s, item.section); });
    index.push_back(static_cast<size_t>(it - sections.begin()));
    if (it == sections.end()) sections.push_back(item.section);
  }
  return sections;
}

// Where Write finds what it changes: each section's last line and each key's value.
struct SectionPlace {
  bool found = false;
  size_t after = 0;          // where keys added to this section go
  bool needs_break = false;  // the line before that place has no line ending
};
struct KeyPlace {
  bool found = false;
  size_t begin = 0, end = 0;  // the value text to replace
};
struct Places {
  std::vector<SectionPlace> sections;
  std::vector<KeyPlace> keys;
};

// Write's first phase: reads the text and finds the places, changing nothing.
Places FindPlaces(std::string_view text, std::span<const Entry> entries,
                  const std::vector<std::string_view>& sections,
                  const std::vector<size_t>& section_of) {
  Places places{std::vector<SectionPlace>(sections.size()), std::vector<KeyPlace>(entries.size())};
  auto mark_end = [&](size_t section, const Line& line) {
    places.sections[section].after = line.next;
    // A last line without LF: a lone CR at the end does not count as a line ending.
    places.sections[section].needs_break = text[line.next - 1] != '\n';
  };
  Walk(
      text, sections,
      [&](size_t section, const Line& line) {
        places.sections[section].found = true;
        mark_end(section, line);
      },
      [&](size_t section, const Line& line, const Parsed& p) {
        if (p.kind == Kind::kBlank || p.kind == Kind::kComment) return;
        mark_end(section, line);
        if (p.kind != Kind::kKey) return;
        for (size_t k = 0; k < entries.size(); ++k) {
          if (section_of[k] == section && !places.keys[k].found && SameName(entries[k].key, p.name))
            places.keys[k] = {true, p.value_begin, p.value_end};
        }
      });
  return places;
}

// Write's second phase: the edits at those places, applied to a copy of the text.
std::string Edited(std::string_view text, std::span<const Entry> entries,
                   const std::vector<std::string_view>& sections,
                   const std::vector<size_t>& section_of, const Places& places) {
  const std::vector<SectionPlace>& section_places = places.sections;
  const std::vector<KeyPlace>& key_places = places.keys;
  const std::string_view eol = LineEnding(text);
  struct Edit {
    size_t begin, end;
    std::string insert;
  };
  std::vector<Edit> edits;
  bool end_broken = false;  // a line ending was already added after the text's last line
  for (size_t k = 0; k < entries.size(); ++k) {
    if (key_places[k].found)
      edits.push_back({key_places[k].begin, key_places[k].end, std::string(entries[k].value)});
  }
  // Keys missing from a section that exists: one insertion per section, in the order written.
  for (size_t s = 0; s < sections.size(); ++s) {
    const SectionPlace& place = section_places[s];
    if (!place.found) continue;
    std::string added;
    for (size_t k = 0; k < entries.size(); ++k) {
      if (section_of[k] != s || key_places[k].found) continue;
      added.append(entries[k].key).append("=").append(entries[k].value).append(eol);
    }
    if (added.empty()) continue;
    if (place.needs_break) {
      added.insert(0, eol);
      end_broken = true;
    }
    edits.push_back({place.after, place.after, std::move(added)});
  }
  // Sections missing altogether go at the end, in the order written.
  std::string tail;
  for (size_t s = 0; s < sections.size(); ++s) {
    if (section_places[s].found) continue;
    tail.append("[").append(sections[s]).append("]").append(eol);
    for (size_t k = 0; k < entries.size(); ++k) {
      if (section_of[k] == s)
        tail.append(entries[k].key).append("=").append(entries[k].value).append(eol);
    }
  }
  if (!tail.empty()) {
    if (!text.empty() && text.back() != '\n' && text != kBom && !end_broken) tail.insert(0, eol);
    edits.push_back({text.size(), text.size(), std::move(tail)});
  }

  // Replacements come first in the list, so at equal offsets they stay ahead of insertions.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  size_t grow = 0;
  for (const Edit& e : edits) grow += e.insert.size();
  out.reserve(text.size() + grow);
  size_t pos = 0;
  for (const Edit& e : edits) {
    out.append(text.substr(pos, e.begin - pos));
    out.append(e.insert);
    pos = e.end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::vector<std::optional<std::string>> Read(std::string_view text, std::span<const KeyRef> keys) {
  std::vector<size_t> section_of;
  std::vector<std::string_view> sections = SectionsOf(keys, section_of);
  std::vector<std::optional<std::string>> values(keys.size());
  Walk(
      text, sections, [](size_t, const Line&) {},
      [&](size_t section, const Line&, const Parsed& p) {
        if (p.kind != Kind::kKey) return;
        for (size_t k = 0; k < keys.size(); ++k) {
          if (section_of[k] == section && !values[k] && SameName(keys[k].key, p.name))
            values[k] = Unquote(text.substr(p.value_begin, p.value_end - p.value_begin));
        }
      });
  return values;
}

std::string Write(std::string_view text, std::span<const Entry> entries) {
  std::vector<size_t> section_of;
  std::vector<std::string_view> sections = SectionsOf(entries, section_of);
  return Edited(text, entries, sections, section_of,
                FindPlaces(text, entries, sections, section_of));
}

std::string AsValueText(std::string_view value) {
  if (Unquote(Trim(value)) == value) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

}  // namespace varnok::ini
