#include "TrayStateFile.h"

#include <QSaveFile>

#include "TrayResidence.h"

namespace varnok {
namespace {

void Write(const QString& path, const TrayResidence& tray) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  const TrayProtocol on = tray.IconProtocol();
  const char* protocol = on == TrayProtocol::kXEmbed           ? "xembed"
                         : on == TrayProtocol::kStatusNotifier ? "sni"
                                                               : "none";
  const QString text =
      QStringLiteral("tooltip=%1\ntray=%2\nprotocol=%3\n")
          .arg(tray.Tooltip(), tray.IconUp() ? QStringLiteral("up") : QStringLiteral("down"),
               QLatin1String(protocol));
  file.write(text.toUtf8());
  file.commit();
}

}  // namespace

void WriteTrayStateTo(const QString& path, TrayResidence& tray) {
  Write(path, tray);
  QObject::connect(&tray, &TrayResidence::stateChanged, &tray,
                   [path, &tray] { Write(path, tray); });
}

}  // namespace varnok
