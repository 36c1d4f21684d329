// Program entry: the application, its title, the main window Form1 and the message loop.
#include <QApplication>
#include <future>

#include "MainUnit.h"
#include "MidiSystem.h"
#include "MessageBoxes.h"
#include "ProgramEnd.h"
#include "ProgramIcons.h"
#include "TrayResidence.h"
#include "TrayStateFile.h"

int main(int argc, char** argv) {
  // The MIDI system opens while Qt starts up. libjack takes tens of milliseconds to open a
  // client and as long again for its first port query (later ones are quick): made here, that
  // time passes beside Qt's own, and the window's lists fill at once when it first shows.
  std::future<std::unique_ptr<varnok::MidiSystem>> opening =
      std::async(std::launch::async, [] {
        std::unique_ptr<varnok::MidiSystem> system = varnok::OpenDefaultMidiSystem();
        system->ListSources();
        return system;
      });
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
  options.system = opening.get();
  varnok::TForm1 form(std::move(options));
  if (const QString path = qEnvironmentVariable("VARNOK_TEST_STATE_FILE"); !path.isEmpty())
    varnok::WriteTrayStateTo(path, form.Tray());  // for the desktop tests
  varnok::Form1 = &form;
  varnok::ProgramEnd end(form);  // every way out runs the window's close sequence once
  form.show();                   // the first showing runs FormShow
  return QApplication::exec();
}
