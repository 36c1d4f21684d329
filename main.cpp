// Program entry: the application, its title, the main window Form1 and the message loop.
#include <QApplication>

#include "MainUnit.h"
#include "MessageBoxes.h"
#include "PipeWireProperties.h"
#include "ProgramEnd.h"
#include "ProgramIcons.h"
#include "SystemOpening.h"
#include "TrayResidence.h"
#include "TrayStateFile.h"

int main(int argc, char** argv) {
  // Before any thread starts: setenv beside a thread that reads the environment is not safe.
  varnok::pipewire::AskForOurClientProperties();
  // The MIDI system opens while Qt starts up and the window is built; the window takes it
  // when it first shows and fills its lists at once.
  std::unique_ptr<varnok::SystemOpening> opening = varnok::SystemOpening::Start();
  QApplication app(argc, argv);
  // The title names the program to the desktop: panels list the tray item by it.
  QApplication::setApplicationName(varnok::kApplicationTitle);
  // The installed desktop file, so that the desktop matches the windows to its entry and icon.
  QApplication::setDesktopFileName(QStringLiteral("org.varnok.MidiThru"));
  QApplication::setWindowIcon(varnok::ProgramIcon());
  // The message loop ends when the main window has closed, also when it closes from the tray,
  // hidden; an About box or error box closing while the window is in the tray ends nothing.
  QApplication::setQuitOnLastWindowClosed(false);

  varnok::TForm1Options options;
  options.opening = std::move(opening);
  varnok::TForm1 form(std::move(options));
  if (const QString path = qEnvironmentVariable("VARNOK_TEST_STATE_FILE"); !path.isEmpty())
    varnok::WriteTrayStateTo(path, form.Tray());  // for the desktop tests
  varnok::Form1 = &form;
  varnok::ProgramEnd end(form);  // every way out runs the window's close sequence once
  form.show();                   // the first showing runs FormShow
  return QApplication::exec();
}
