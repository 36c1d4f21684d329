#pragma once
// TEMPORARY stand-in for the settings library until it lands on main; same API, naive INI.
#include <cstdint>
#include <filesystem>
#include <string>

#include "SettingsView.h"

namespace varnok {

struct SavedPorts {
  int32_t input = 0;
  int32_t output = 0;
};
struct SaveResult {
  bool ok = true;
  std::string error;
};

class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path path);
  static std::filesystem::path BesideExecutable();
  const std::filesystem::path& Path() const { return path_; }
  SavedPorts LoadSettings(SettingsView& view);
  SaveResult SaveSettings(SettingsView& view);

 private:
  std::filesystem::path path_;
};

void SelectSavedPort(PortListState& list, int32_t position);

}  // namespace varnok
