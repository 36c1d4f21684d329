// Program entry: the settings' place, the one program per setup.ini, the thru session, the
// application and its main window, and the message loop.
#include <QApplication>

#include "DesktopActivation.h"
#include "Diagnostics.h"
#include "MainUnit.h"
#include "ProductTexts.h"
#include "ProgramEnd.h"
#include "ProgramIcons.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "SystemTable.h"
#include "ThruSession.h"
#include "TrayStateFile.h"

int main(int argc, char** argv) {
  const varnok::SystemTable systems = varnok::SystemTable::Compiled();
  // Before any thread starts: setenv beside a thread that reads the environment is not safe.
  systems.PrepareProcess();
  // One program per setup.ini: a start that finds the program of its settings file running
  // brings that one's window up and ends here, before the settings or the MIDI system.
  const varnok::SettingsLocation settings = varnok::FindSettings(std::nullopt);
  varnok::InstanceClaim claim = varnok::ClaimInstance(settings.path);
  if (claim.outcome == varnok::InstanceClaim::kHandedOver) return 0;
  if (claim.outcome == varnok::InstanceClaim::kUnchecked) {
    varnok::NoteFailure(claim.problem + "; not checking for a running copy");
    varnok::ReportFailures();
  }
  // A second program would write the same setup.ini as the one that does not answer.
  if (claim.outcome == varnok::InstanceClaim::kNoAnswer) {
    varnok::NoteFailure(claim.problem);
    varnok::ReportFailures();
    return 1;
  }

  // The MIDI system opens while Qt starts up and the window is built; the window takes it
  // when it first shows and fills its lists at once.
  auto session = std::make_unique<varnok::ThruSession>(systems);
  QApplication app(argc, argv);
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
