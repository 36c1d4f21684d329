#pragma once
// What the command line asks of the program:
//
//   varnok-midi-thru [--settings FILE] [--headless]
//   varnok-midi-thru --help | --version
//
// The window takes Qt's own options too (-platform, a session manager's -session, ...), which
// its application object takes out: so the window's command line is read twice, loosely before
// the application object exists (only what starts with "--"), and strictly after it. The
// headless program has no application of that kind, and reads it strictly once.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnok {

struct CommandLine {
  enum class Action { kWindow, kHeadless, kHelp, kVersion, kError };
  Action action = Action::kWindow;
  std::optional<std::filesystem::path> settings;  // --settings FILE
  std::string error;                              // kError: one line, without the program name
};

// `args` without the program's own name. `loose`: an option with one dash, and a word right
// after one (its value), are left for Qt.
CommandLine ParseCommandLine(std::span<const std::string> args, bool loose);

std::string UsageText();
std::string VersionText();

// Exit statuses besides 0 (done) and 1 (failed): what the unit's restart policy and a script
// can tell apart.
inline constexpr int kExitUsage = 2;    // a bad option or settings path: starting again won't help
inline constexpr int kExitRunning = 3;  // the settings file's thru runs in another process already

}  // namespace varnok
