// TEMPORARY stand-in for the settings library until it lands on main.
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "PresetWord.h"
#include "Settings.h"

namespace varnok {

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path SettingsFile::BesideExecutable() {
  // The path follows the executable's own location, not the working directory; read_symlink throws
  // if the link cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "setup.ini";
}

// A file that cannot be opened yields no keys, so both ports come back as 0 and every tick is
// cleared. The ports are only returned, not selected in the view.
SavedPorts SettingsFile::LoadSettings(SettingsView& view) {
  std::map<std::string, int> keys;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // stoi throws on text without a leading number or out of int range; that line is then skipped,
    // while "3abc" still gives 3.
    try {
      keys[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    } catch (...) {
    }
  }
  auto get = [&](const std::string& k) { return keys.count(k) ? keys[k] : 0; };
  SavedPorts saved{get("MIDIINPORT"), get("MIDIOUTPORT")};
  for (int n = 1; n <= 16; ++n)
    view.SetTicked("chn" + std::to_string(n), get("CHANNEL" + std::to_string(n)) != 0);
  for (int n = 1; n <= 8; ++n)
    view.SetTicked("filt" + std::to_string(n), get("FILTER" + std::to_string(n)) != 0);
  return saved;
}

SaveResult SettingsFile::SaveSettings(SettingsView& view) {
  std::ofstream out(path_, std::ios::trunc);
  out << "[PORTS]\nMIDIINPORT=" << view.InPorts().Selected()
      << "\nMIDIOUTPORT=" << view.OutPorts().Selected() << "\n[FILTER]\n";
  for (int n = 1; n <= 16; ++n)
    out << "CHANNEL" << n << "=" << view.IsTicked("chn" + std::to_string(n)) << "\n";
  for (int n = 1; n <= 8; ++n)
    out << "FILTER" << n << "=" << view.IsTicked("filt" + std::to_string(n)) << "\n";
  // Pushes buffered text out first, so that the check below also sees a late write error, as well
  // as a failed open.
  out.flush();
  if (!out) return {false, "Unable to write to " + path_.string()};
  return {};
}

// With three entries, 0 to 2 are selected; other positions leave the selection alone.
void SelectSavedPort(PortListState& list, int32_t position) {
  if (position >= 0 && position < list.Count()) list.Select(position);
}

uint32_t PresetEncode(SettingsView&) { return 0; }
bool PresetDecode(SettingsView&, uint32_t) { return false; }

}  // namespace varnok
