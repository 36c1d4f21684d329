#include "ProgramIcons.h"

#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must be used outside any namespace. Calling it from here keeps the
// resources linked in although they live in a static library.
static void InitUiResources() { Q_INIT_RESOURCE(ui); }

namespace varnok {
namespace {

constexpr const char* kIconMaster = ":/varnok/varnok-midi-thru.svg";
constexpr const char* kStartMaster = ":/varnok/start.svg";

// Renders the part `view` of an SVG master into a square pixmap of `size` logical pixels.
QPixmap Render(const char* master, const QRectF& view, int size, qreal ratio = 1.0) {
  static const bool initialised = (InitUiResources(), true);
  (void)initialised;
  QSvgRenderer renderer{QString::fromLatin1(master)};
  renderer.setViewBox(view);
  const int device = qRound(size * ratio);
  QPixmap pixmap(device, device);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, device, device));
  painter.end();
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32}) icon.addPixmap(Render(kIconMaster, {0, 0, 32, 32}, size));
  return icon;
}

QPixmap ProgramPicture(int size) { return Render(kIconMaster, {0, 0, 32, 32}, size); }

QIcon StartPicture() {
  // The master holds both forms side by side: enabled at x 0..18, disabled at x 18..36.
  QIcon icon;
  for (qreal ratio : {1.0, 2.0}) {
    icon.addPixmap(Render(kStartMaster, {0, 0, 18, 18}, kStartPictureSize, ratio), QIcon::Normal);
    icon.addPixmap(Render(kStartMaster, {18, 0, 18, 18}, kStartPictureSize, ratio),
                   QIcon::Disabled);
  }
  return icon;
}

}  // namespace varnok
