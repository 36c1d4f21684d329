// Program entry: the command line, the settings' place, and then one of the two front ends on
// the thru session: the window with its tray, or the headless program (Headless.h).
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "CommandLine.h"
#include "DesktopActivation.h"
#include "Diagnostics.h"
#include "Headless.h"
#include "MainUnit.h"
#include "ProductTexts.h"
#include "ProgramEnd.h"
#include "ProgramIcons.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "SystemTable.h"
#include "ThruSession.h"
#include "TrayStateFile.h"

namespace {

using varnok::CommandLine;

int Usage(const std::string& error) {
  varnok::NoteFailure(error);
  varnok::ReportFailures();
  return varnok::kExitUsage;
}

// A settings file the front end cannot use: why, or empty. The window makes a missing file at
// its first close; the headless program needs one to relay from.
std::string SettingsProblem(const std::filesystem::path& path, bool headless) {
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::directory) return path.string() + " is a directory";
  if (type == std::filesystem::file_type::not_found) {
    if (headless)
      return "no settings file at " + path.string() + ": choose the ports in the window first (" +
             varnok::kProgramName + " --settings " + path.string() + ")";
    if (!std::filesystem::is_directory(path.parent_path(), ec))
      return "no directory " + path.parent_path().string() + " for " + path.filename().string();
    return {};
  }
  if (type != std::filesystem::file_type::regular) return path.string() + " is no regular file";
  if (headless && ::access(path.c_str(), R_OK) != 0)
    return "cannot read " + path.string() + ": " + std::strerror(errno);
  return {};
}

int RunWindow(int argc, char** argv, const varnok::SettingsLocation& settings,
              const varnok::SystemTable& systems) {
  // One program per setup.ini: a start that finds the program of its settings file running
  // brings that one's window up and ends here, before the settings or the MIDI system.
  varnok::InstanceClaim claim = varnok::ClaimInstance(settings.path);
  if (const auto status = varnok::ClaimedEnd(claim, settings.path)) return *status;

  // The MIDI system opens while Qt starts up and the window is built; the window takes it
  // when it first shows and fills its lists at once.
  auto session = std::make_unique<varnok::ThruSession>(systems);
  QApplication app(argc, argv);
  // Qt has taken its own options out: what is left must be ours.
  std::vector<std::string> rest;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) rest.push_back(arg.toStdString());
  if (const CommandLine left = varnok::ParseCommandLine(rest, /*loose=*/false);
      left.action == CommandLine::Action::kError)
    return Usage(left.error);
  // The title names the program to the desktop: panels list the tray item by it.
  QApplication::setApplicationName(varnok::kApplicationTitle);
  // The installed desktop file, so that the desktop matches the windows to its entry and icon.
  QApplication::setDesktopFileName(varnok::kApplicationIdText);
  QApplication::setWindowIcon(varnok::ProgramIcon());
  // The message loop ends when the main window has closed, also when it closes from the tray,
  // hidden; an About box or error box closing while the window is in the tray ends nothing.
  QApplication::setQuitOnLastWindowClosed(false);

  varnok::TForm1Options options;
  options.session = std::move(session);
  options.settings_path = settings.path;
  if (const QString path = qEnvironmentVariable("VARNOK_TEST_STATE_FILE"); !path.isEmpty())
    options.tray_watch = [path](const varnok::TrayState& state) {
      varnok::WriteTrayState(path, state);  // for the desktop tests
    };
  varnok::TForm1 form(std::move(options));
  varnok::ProgramEnd end(varnok::WindowEnding(form));  // every way out runs the close once
  // A later start, or the desktop's launcher, brings the window up as "&MIDI Setup" does.
  const auto bring_up = [&form](const QString& token) { form.BringUp(token); };
  varnok::SingleInstance instance(std::move(claim), bring_up);
  std::unique_ptr<varnok::DesktopActivation> activation;
  if (settings.installed) activation = std::make_unique<varnok::DesktopActivation>(bring_up);
  form.show();  // the first showing runs FormShow
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line = varnok::ParseCommandLine(args, /*loose=*/true);
  // Without a window there is no Qt to take options of its own: every one must be ours.
  if (line.action == CommandLine::Action::kHeadless)
    line = varnok::ParseCommandLine(args, /*loose=*/false);
  switch (line.action) {
    case CommandLine::Action::kHelp:
      std::fputs(varnok::UsageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::fputs(varnok::VersionText().c_str(), stdout);
      return 0;
    case CommandLine::Action::kError:
      return Usage(line.error);
    case CommandLine::Action::kWindow:
    case CommandLine::Action::kHeadless:
      break;
  }
  const bool headless = line.action == CommandLine::Action::kHeadless;
  const varnok::SettingsLocation settings = varnok::FindSettings(line.settings);
  if (const std::string problem = SettingsProblem(settings.path, headless); !problem.empty())
    return Usage(problem);

  const varnok::SystemTable systems = varnok::SystemTable::Compiled();
  // Before any thread starts: setenv beside a thread that reads the environment is not safe.
  systems.PrepareProcess();
  if (headless) return varnok::RunHeadless(argc, argv, settings, systems);
  return RunWindow(argc, argv, settings, systems);
}
