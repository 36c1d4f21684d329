// Program entry: the application, its title, the main window Form1 and the message loop.
#include <QApplication>
#include <cstdio>

#include "DesktopActivation.h"
#include "MainUnit.h"
#include "MessageBoxes.h"
#include "PipeWireProperties.h"
#include "ProgramEnd.h"
#include "ProgramIcons.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "SystemOpening.h"
#include "TrayResidence.h"
#include "TrayStateFile.h"
#include "WindowActivation.h"

int main(int argc, char** argv) {
  // Before any thread starts: setenv beside a thread that reads the environment is not safe.
  varnok::pipewire::AskForOurClientProperties();
  // One program per setup.ini: a start that finds the program of its settings file running
  // brings that one's window up and ends here, before the settings or the MIDI system.
  const std::filesystem::path settings = varnok::DefaultSettingsPath();
  varnok::InstanceClaim claim = varnok::ClaimInstance(settings);
  if (claim.outcome == varnok::InstanceClaim::kHandedOver) return 0;
  if (claim.outcome == varnok::InstanceClaim::kUnchecked)
    std::fprintf(stderr, "varnok-midi-thru: %s; not checking for a running copy.\n",
                 claim.problem.c_str());
  // A second program would write the same setup.ini as the one that does not answer.
  if (claim.outcome == varnok::InstanceClaim::kNoAnswer) {
    std::fprintf(stderr, "varnok-midi-thru: %s.\n", claim.problem.c_str());
    return 1;
  }

  // The MIDI system opens while Qt starts up and the window is built; the window takes it
  // when it first shows and fills its lists at once.
  std::unique_ptr<varnok::SystemOpening> opening = varnok::SystemOpening::Start();
  QApplication app(argc, argv);
  // The title names the program to the desktop: panels list the tray item by it.
  QApplication::setApplicationName(varnok::kApplicationTitle);
  // The installed desktop file, so that the desktop matches the windows to its entry and icon.
  QApplication::setDesktopFileName(varnok::kApplicationId);
  QApplication::setWindowIcon(varnok::ProgramIcon());
  // The message loop ends when the main window has closed, also when it closes from the tray,
  // hidden; an About box or error box closing while the window is in the tray ends nothing.
  QApplication::setQuitOnLastWindowClosed(false);

  varnok::TForm1Options options;
  options.opening = std::move(opening);
  options.settings_path = settings;
  varnok::TForm1 form(std::move(options));
  if (const QString path = qEnvironmentVariable("VARNOK_TEST_STATE_FILE"); !path.isEmpty())
    varnok::WriteTrayStateTo(path, form.Tray());  // for the desktop tests
  varnok::Form1 = &form;
  varnok::ProgramEnd end(form);  // every way out runs the window's close sequence once
  // A later start, or the desktop's launcher, brings the window up as "&MIDI Setup" does.
  const auto bring_up = [&form](const QString& token) {
    varnok::UseActivationToken(form, token);
    form.Tray().mnSetupClick();
    varnok::ActivateWithToken(form, token);
  };
  varnok::SingleInstance instance(std::move(claim), bring_up);
  const bool installed_copy = settings != varnok::SettingsFile::BesideExecutable();
  std::unique_ptr<varnok::DesktopActivation> activation;
  if (installed_copy) activation = std::make_unique<varnok::DesktopActivation>(bring_up);
  form.show();  // the first showing runs FormShow
  return QApplication::exec();
}
