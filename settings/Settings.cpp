/*
 * Loads and saves the setup as text edits of one INI file. The key table fixes one index order for
 * reading and writing, and the named ports and the running state are added from their own
 * sections. LoadSettings has to run before SaveSettings does anything. A save reads the file
 * afresh, gathers entries from the view, applies them to that text in one pass and replaces the
 * file.
 */
#include "Settings.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "FileIo.h"
#include "FilterFlags.h"
#include "IniText.h"
#include "PortNames.h"
#include "StateSection.h"

namespace varnok {
namespace {

constexpr std::string_view kPorts = "PORTS";
constexpr std::string_view kFilter = "FILTER";
constexpr size_t kKeyCount = 2 + kChannelCount + kKindCount;

// The 26 keys in the order they are read and written, with the flag bit of each box key.
struct Key {
  std::string_view section;
  // Owned because the numbered names are built at run time; the table lives in a static, so views
  // of these names stay valid in key references and entries.
  std::string name;
  uint32_t bit = 0;  // 0 for the two port keys
};

// Built on the first call. Indexes 0 and 1 are the ports, 2 to 17 the channels and 18 to 25 the
// kinds: CHANNEL16 lands at 1 + 16 = 17, FILTER1 at 1 + 16 + 1 = 18.
const std::array<Key, kKeyCount>& Keys() {
  static const std::array<Key, kKeyCount> keys = [] {
    std::array<Key, kKeyCount> k;
    k[0] = {kPorts, "MIDIINPORT"};
    k[1] = {kPorts, "MIDIOUTPORT"};
    for (int n = 1; n <= kChannelCount; ++n)
      k[static_cast<size_t>(1 + n)] = {kFilter, "CHANNEL" + std::to_string(n), ChannelBit(n)};
    for (int n = 1; n <= kKindCount; ++n)
      k[static_cast<size_t>(1 + kChannelCount + n)] = {kFilter, "FILTER" + std::to_string(n),
                                                       KindBit(n)};
    return k;
  }();
  return keys;
}

SaveResult Failed(const std::filesystem::path& path) {
  return {false, "Unable to write to " + path.string()};
}

}  // namespace

// Made absolute once, so a later change of working directory does not move the file; if that
// fails, the path stays as given.
SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path_, ec);
  if (!ec) path_ = absolute.lexically_normal();
}

std::filesystem::path SettingsFile::BesideExecutable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "setup.ini";
  return exe.parent_path() / "setup.ini";
}

StoredSetup SettingsFile::Read() const {
  fileio::ReadResult file = fileio::ReadWholeFile(path_);
  // With no bytes, every lookup below finds nothing and gives its default, so a failed read needs
  // no branch of its own.
  if (file.status != fileio::ReadResult::kOk) file.bytes.clear();
  using File = StoredSetup::File;
  const File state = file.status == fileio::ReadResult::kOk        ? File::kRead
                     : file.status == fileio::ReadResult::kMissing ? File::kMissing
                                                                   : File::kUnreadable;

  std::vector<ini::KeyRef> refs;
  for (const Key& k : Keys()) refs.push_back({k.section, k.name});
  std::vector<std::optional<std::string>> text = ini::Read(file.bytes, refs);
  // A missing key becomes empty text, which parses to 0: position 0 for a port, no tick for a box.
  // Text that is no number does the same, while "-1" ticks a box.
  auto number = [&](size_t i) { return ParseProfileInt(text[i].value_or(""), 0); };

  StoredSetup stored{state, {{number(0)}, {number(1)}}};
  for (size_t i = 2; i < kKeyCount; ++i)
    if (number(i) != 0) stored.filter_word |= Keys()[i].bit;
  stored.run_at_start = ReadRunAtStart(file.bytes);
  ReadPortNames(file.bytes, stored.ports);
  return stored;
}

SavedPorts SettingsFile::LoadSettings(WindowControls& view) {
  // Set even when the file is missing or unreadable, so a first run can create it. The ports are
  // only returned; selecting them is left to the caller.
  loaded_ = true;
  const StoredSetup stored = Read();
  view.SetFilterWord(stored.filter_word);
  run_at_start_ = stored.run_at_start;
  return stored.ports;
}

SaveResult SettingsFile::SaveSettings(WindowControls& view) {
  if (!loaded_) return {};

  // The target is what gets replaced, so a symlink at path_ stays a link. Errors still name path_.
  std::optional<std::filesystem::path> target = fileio::FollowSymlinks(path_);
  if (!target) return Failed(path_);
  // Read again: the file may have been edited by hand while the program ran, and those edits
  // are kept. A file that is there but cannot be read is never replaced.
  fileio::ReadResult file = fileio::ReadWholeFile(*target);
  if (file.status == fileio::ReadResult::kFailed) return Failed(path_);
  std::optional<fileio::FileMeta> old;
  if (file.status == fileio::ReadResult::kOk) {
    // No write bit counts as read-only for everyone, root included: a rename would otherwise
    // replace the file regardless of its mode.
    if ((file.meta.mode & 0222) == 0 || ::access(target->c_str(), W_OK) != 0) return Failed(path_);
    // Stays empty when there was no file, which tells ReplaceFile that no earlier metadata exists.
    old = file.meta;
  }

  const uint32_t flags = view.FilterWord();
  std::array<std::string, kKeyCount> values;
  const SavedPorts ports = view.PortsToKeep();
  values[0] = std::to_string(ports.input.position);
  values[1] = std::to_string(ports.output.position);
  for (size_t i = 2; i < kKeyCount; ++i) values[i] = (flags & Keys()[i].bit) ? "1" : "0";

  std::vector<ini::Entry> entries;
  for (size_t i = 0; i < kKeyCount; ++i)
    entries.push_back({Keys()[i].section, Keys()[i].name, values[i]});
  // The entries hold views into names, values and the key table, so all of these must live until
  // Write has returned.
  const PortNameEntries names(file.bytes, ports);
  entries.insert(entries.end(), names.Entries().begin(), names.Entries().end());
  if (auto state = RunAtStartEntry(file.bytes, view.RunsAtNextStart())) entries.push_back(*state);
  std::string text = ini::Write(file.bytes, entries);
  if (!fileio::ReplaceFile(*target, text, old)) return Failed(path_);
  return {};
}

void SelectSavedPort(PortListState& list, int32_t position) {
  // Keeps Select's precondition: -1 or a position past the end of a shorter list changes nothing.
  if (position >= 0 && position < list.Count()) list.Select(position);
}

}  // namespace varnok
