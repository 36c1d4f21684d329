// What the command line asks of the program, and what it refuses with one line.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok {
namespace {

using Action = CommandLine::Action;

// Runs each row through ParseCommandLine as an independent case; a failed EXPECT lets the later
// rows still run.
TEST(CommandLine, OptionsAndTheirMistakes) {
  struct Case {
    std::vector<std::string> args;
    bool loose;  // the window's first reading, with Qt's options still there
    Action action;
    const char* settings;  // expected --settings, or null
    const char* error;     // a part of the error line, or null
  };
  // The rows also fix precedence: "--version --bogus" yields kVersion, not an error. "-platform
  // offscreen" is an unknown option in the strict reading but passes in the loose one, which still
  // refuses "stray" and "--bogus".
  const Case cases[] = {
      {{}, false, Action::kWindow, nullptr, nullptr},
      {{"--headless"}, false, Action::kHeadless, nullptr, nullptr},
      {{"--settings", "/box/setup.ini", "--headless"}, false, Action::kHeadless, "/box/setup.ini",
       nullptr},
      {{"--headless", "--settings=rel/setup.ini"}, false, Action::kHeadless, "rel/setup.ini",
       nullptr},
      {{"--headless", "--help"}, false, Action::kHelp, nullptr, nullptr},
      {{"-h"}, false, Action::kHelp, nullptr, nullptr},
      {{"--version", "--bogus"}, false, Action::kVersion, nullptr, nullptr},
      {{"-platform", "offscreen", "-session", "id"}, true, Action::kWindow, nullptr, nullptr},
      {{"-platform", "offscreen"}, false, Action::kError, nullptr, "unknown option '-platform'"},
      {{"stray"}, true, Action::kError, nullptr, "unexpected argument 'stray'"},
      {{"--settings", "f", "stray"}, true, Action::kError, nullptr, "unexpected argument 'stray'"},
      {{"--headless", "stray"}, false, Action::kError, nullptr, "unexpected argument 'stray'"},
      {{"--bogus"}, true, Action::kError, nullptr, "unknown option '--bogus'; see"},
      {{"--settings"}, false, Action::kError, nullptr, "--settings needs a file"},
      {{"--settings="}, true, Action::kError, nullptr, "--settings needs a file"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // Lives for one pass of the loop, so a failure names the arguments of its own row only.
    SCOPED_TRACE(joined);
    const CommandLine line = ParseCommandLine(c.args, c.loose);
    EXPECT_EQ(line.action, c.action);
    if (c.settings) {
      // ASSERT because the next line dereferences the value; a failure here ends the whole test,
      // later rows included.
      ASSERT_TRUE(line.settings);
      EXPECT_EQ(*line.settings, c.settings);
    } else if (c.action != Action::kError) {
      // Error rows are left out: whether "--settings f stray" still reports "f" is not pinned
      // down.
      EXPECT_FALSE(line.settings);
    }
    // A null error makes no demand, so text in the error line of a successful row would go
    // unnoticed here.
    if (c.error) {
      EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    }
    // Checked for every row; an empty error passes too.
    EXPECT_EQ(line.error.find('\n'), std::string::npos) << "one line";
  }
}

}  // namespace
}  // namespace varnok
