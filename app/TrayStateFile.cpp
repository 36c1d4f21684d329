/*
 * Formats a tray state as four text lines and swaps them in by rename, so a reader polling the
 * path sees no half-written state.
 */
#include "TrayStateFile.h"

#include <QSaveFile>
#include <string_view>

namespace varnok {

void WriteTrayState(const QString& path, const TrayState& state) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  const char* protocol = state.protocol == TrayProtocol::kXEmbed           ? "xembed"
                         : state.protocol == TrayProtocol::kStatusNotifier ? "sni"
                                                                           : "none";
  // Stays empty if no entry matches, giving a bare "look=" line.
  std::string_view look;
  for (const IconLookColours& c : kIconLooks)
    if (c.look == state.look) look = c.name;
  // One arg() call fills all four places together, so a "%2" inside the tooltip stays literal.
  const QString text =
      QStringLiteral("tooltip=%1\ntray=%2\nprotocol=%3\nlook=%4\n")
          .arg(state.tooltip, state.icon_up ? QStringLiteral("up") : QStringLiteral("down"),
               QLatin1String(protocol),
               QLatin1String(look.data(), static_cast<qsizetype>(look.size())));
  file.write(text.toUtf8());
  // Until this succeeds, the path keeps its former contents.
  file.commit();
}

}  // namespace varnok
