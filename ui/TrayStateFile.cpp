/*
 * Takes a snapshot of the tray once at the call and again on each stateChanged signal, replacing
 * the whole file each time.
 */
#include "TrayStateFile.h"

#include <QSaveFile>
#include <string_view>

#include "TrayResidence.h"

namespace varnok {
namespace {

void Write(const QString& path, const TrayResidence& tray) {
  // The text reaches the path only at commit, so a reader polling the file never finds it half
  // written. If opening fails, the earlier file stays.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  const TrayProtocol on = tray.IconProtocol();
  const char* protocol = on == TrayProtocol::kXEmbed           ? "xembed"
                         : on == TrayProtocol::kStatusNotifier ? "sni"
                                                               : "none";
  std::string_view look;
  for (const IconLookColours& c : kIconLooks)
    if (c.look == tray.Look()) look = c.name;
  const QString text =
      QStringLiteral("tooltip=%1\ntray=%2\nprotocol=%3\nlook=%4\n")
          .arg(tray.Tooltip(), tray.IconUp() ? QStringLiteral("up") : QStringLiteral("down"),
               QLatin1String(protocol),
               QLatin1String(look.data(), static_cast<qsizetype>(look.size())));
  file.write(text.toUtf8());
  file.commit();
}

}  // namespace

void WriteTrayStateTo(const QString& path, TrayResidence& tray) {
  Write(path, tray);
  // The tray is also the connection's context, so the captured reference cannot outlive it; the
  // path is copied.
  QObject::connect(&tray, &TrayResidence::stateChanged, &tray,
                   [path, &tray] { Write(path, tray); });
}

}  // namespace varnok
