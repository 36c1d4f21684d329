#include "Headless.h"

#include <QCoreApplication>

#include "CommandLine.h"
#include "Diagnostics.h"
#include "HeadlessReport.h"
#include "SessionLoop.h"
#include "Settings.h"
#include "SignalPipe.h"
#include "SingleInstance.h"
#include "ThruSession.h"

namespace varnok {

int RunHeadless(int& argc, char** argv, const SettingsLocation& settings,
                const SystemTable& systems) {
  // Read before anything starts: a file whose path passed main's checks can still fail to read
  // (too large, an I/O error, gone since), and a thru on the defaults would relay between ports
  // the user never chose.
  const SettingsFile file(settings.path);
  const StoredSetup stored = file.Read();
  if (stored.file != StoredSetup::File::kRead) {
    NoteFailure(stored.file == StoredSetup::File::kMissing
                    ? "no settings file at " + settings.path.string()
                    : "cannot read " + settings.path.string() + " as a settings file");
    ReportFailures();
    return kExitUsage;
  }

  // Only a window takes a start over: a headless start asks which program runs.
  InstanceClaim claim = ClaimInstance(settings.path, InstanceRole::kHeadless);
  if (const auto status = ClaimedEnd(claim, settings.path)) return *status;

  // The MIDI system opens while Qt's core starts; no display platform is ever loaded.
  ThruSession session(systems);
  QCoreApplication app(argc, argv);
  // Taken before the first status line: a service manager may reload or stop the program as soon
  // as it has said anything, and a SIGHUP's default would end it. What comes before the loop
  // runs waits in the pipe.
  SignalPipe signals{SIGTERM, SIGINT, SIGHUP};
  session.Flags().SetWord(stored.filter_word);
  session.Restore(stored.ports, /*resume=*/true);
  SessionLoop loop(session);
  HeadlessReport report(session, loop, settings.path);
  session.ListAnew();
  session.ResumeIfListed();
  report.SayState();

  SingleInstance instance(std::move(claim), nullptr);  // later starts are told it runs headless
  QObject::connect(&signals, &SignalPipe::arrived, &app, [&](int signal) {
    if (signal == SIGHUP) {
      const StoredSetup again = file.Read();
      if (again.file != StoredSetup::File::kRead) {
        Say("setup.ini could not be read again (" +
            std::string(again.file == StoredSetup::File::kMissing ? "it is gone" : "unreadable") +
            "); the thru goes on as it was");
        return;
      }
      report.Rereading();
      // One store: a message sees the old boxes or the new ones, never a mix.
      session.Flags().SetWord(again.filter_word);
      session.Rechoose(again.ports);
      report.Reloaded();
      return;
    }
    report.Ending(signal);
    session.EndOrExit(0);
    Say("ended");
    QCoreApplication::exit(0);
  });
  return QCoreApplication::exec();
}

}  // namespace varnok
