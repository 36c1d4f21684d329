/*
 * Turns the program's arguments into one CommandLine and builds the help and version texts.
 * ParseCommandLine reads from left to right and returns at the first help option, version option
 * or error, so what stands after it is not looked at, and a --settings read before it is dropped
 * from the result.
 */
#include "CommandLine.h"

#include "ProductInfo.h"

namespace varnok {

namespace {

constexpr std::string_view kSettings = "--settings";

CommandLine Error(std::string text) {
  return {CommandLine::Action::kError, std::nullopt, std::move(text)};
}

}  // namespace

// Read loosely, "-platform xcb" passes and leaves nothing in the result, since xcb follows a word
// with one dash. A lone "xcb" is an error, and so is a word right after "--headless".
CommandLine ParseCommandLine(std::span<const std::string> args, bool loose) {
  CommandLine line;
  bool headless = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return {CommandLine::Action::kHelp, {}, {}};
    if (arg == "--version") return {CommandLine::Action::kVersion, {}, {}};
    if (arg == "--headless") {
      headless = true;
    } else if (arg == kSettings || arg.starts_with(std::string(kSettings) + "=")) {
      std::string file;
      if (arg == kSettings) {
        if (i + 1 == args.size()) return Error("--settings needs a file");
        // The next word is taken whatever it looks like: "--settings --help" names a file called
        // --help. Stepping i keeps the loop from reading it again as an option.
        file = args[++i];
      } else {
        // The extra 1 skips the "=": "--settings=a.ini" is cut at 11 and leaves a.ini, while
        // "--settings=" leaves an empty name, refused below.
        file = arg.substr(kSettings.size() + 1);
      }
      if (file.empty()) return Error("--settings needs a file");
      // A repeated --settings replaces the one before.
      line.settings = file;
    } else if (arg.starts_with("--") || !loose ||
               (!arg.starts_with("-") &&
                (i == 0 || !args[i - 1].starts_with("-") || args[i - 1].starts_with("--")))) {
      // Loosely, a word is left for Qt only as the value of one of its options (-platform X).
      return Error((arg.starts_with("-") ? "unknown option '" : "unexpected argument '") + arg +
                   "'; see '" + kProgramName + " --help'");
    }
  }
  line.action = headless ? CommandLine::Action::kHeadless : CommandLine::Action::kWindow;
  return line;
}

std::string UsageText() {
  return std::string("Usage: ") + kProgramName + " [--settings FILE] [--headless]\n" +
         kProductName +
         " relays MIDI from one chosen input to one chosen output, dropping what its\n"
         "channel and message kind filters say.\n"
         "\n"
         "  --settings FILE  use FILE as setup.ini, in place of the one the program finds\n"
         "                   beside itself or in ~/.config/varnok-midi-thru\n"
         "  --headless       no window and no tray: relay between the ports setup.ini names,\n"
         "                   as a service; status lines go to stderr, SIGHUP reads setup.ini\n"
         "                   again, SIGTERM or SIGINT ends it\n"
         "  -h, --help       show this help\n"
         "      --version    show the version\n"
         "\n"
         "Exit status: 0 done; 1 failed; 2 a bad option or settings file; 3 the thru of that\n"
         "settings file runs already, without a window to bring up.\n";
}

std::string VersionText() { return std::string(kProgramName) + " " + kProductVersion + "\n"; }

}  // namespace varnok
