#pragma once
// Where setup.ini lives. Beside the executable when a setup.ini is there already or the
// directory can be written and is not under /usr (a portable copy, the build tree); otherwise,
// as for a program installed by a package or where the user cannot write, setup.ini under the
// user's configuration directory.
// Saving beside such an executable would fail at every close, and the program could never be
// closed. A read-only setup.ini beside the executable stays the one in use, and a close then
// reports that it cannot be written.

#include <filesystem>
#include <optional>

namespace varnok {

// The setup.ini a run uses, worked out once as it starts.
struct SettingsLocation {
  std::filesystem::path path;
  // The one under the user's configuration directory: the installed program's, which the
  // desktop's launchers start. A portable copy, or a file given on the command line, is a program
  // of its own.
  bool installed = false;
};

// The choice itself; `user_file` is the setup.ini under the user's configuration directory,
// whose directory is created when it is chosen.
std::filesystem::path ChooseSettingsPath(const std::filesystem::path& beside_executable,
                                         const std::filesystem::path& user_file);

// The file given (--settings), else ChooseSettingsPath with the executable's directory and the
// user's configuration directory ($XDG_CONFIG_HOME/varnok-midi-thru).
SettingsLocation FindSettings(const std::optional<std::filesystem::path>& given);

}  // namespace varnok
