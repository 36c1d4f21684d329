#include "ProgramEnd.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include "MainUnit.h"

namespace varnok {

ProgramEnding WindowEnding(TForm1& form) {
  QObject::connect(&form, &TForm1::ended, &form,
                   [](int status) { QCoreApplication::exit(status); });
  return {[&form] { return form.SaveWithoutAsking(); }, [&form] { form.CloseForSessionEnd(); },
          [&form] { return form.HasEnded(); }};
}

ProgramEnd::ProgramEnd(ProgramEnding ending)
    : ending_(std::move(ending)), signals_{SIGTERM, SIGHUP, SIGINT} {
  connect(&signals_, &SignalPipe::arrived, this, [this](int) { ending_.end(); });
  // A session manager asks the program to keep its data before it may end it: setup.ini is
  // saved then, without a box, since the session may be on its way out. Its quit comes as
  // QEvent::Quit to the application, and the window closes as for a signal.
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { (void)ending_.save(); });
  QCoreApplication::instance()->installEventFilter(this);
  // Whatever else ends the event loop, the settings are not lost.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { ending_.end(); });
}

ProgramEnd::~ProgramEnd() = default;

bool ProgramEnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit &&
      !ending_.ended()) {
    ending_.end();
    return true;  // the end asked for the exit already
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace varnok
