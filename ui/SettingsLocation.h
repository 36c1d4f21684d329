#pragma once
// Where setup.ini lives. Beside the executable when a setup.ini is there already or the
// directory can be written and is not under /usr (a portable copy, the build tree); otherwise,
// as for a program installed by a package or where the user cannot write, setup.ini under the
// user's configuration directory.
// Saving beside such an executable would fail at every close, and the program could never be
// closed. A read-only setup.ini beside the executable stays the one in use, and a close then
// reports that it cannot be written.

#include <filesystem>

namespace varnok {

// The choice itself; `user_file` is the setup.ini under the user's configuration directory,
// whose directory is created when it is chosen.
std::filesystem::path ChooseSettingsPath(const std::filesystem::path& beside_executable,
                                         const std::filesystem::path& user_file);

// ChooseSettingsPath with the executable's directory and QStandardPaths::AppConfigLocation.
std::filesystem::path DefaultSettingsPath();

}  // namespace varnok
