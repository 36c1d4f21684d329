#include "ProgramIcons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must be used outside any namespace. Calling it from here keeps the
// resources linked in although they live in a static library.
static void InitUiResources() { Q_INIT_RESOURCE(ui); }

namespace varnok {
namespace {

constexpr const char* kIconMaster = ":/varnok/varnok-midi-thru.svg";
constexpr const char* kStartMaster = ":/varnok/start.svg";

void EnsureResources() {
  static const bool initialised = (InitUiResources(), true);
  (void)initialised;
}

// Renders the part `view` of an SVG into a square pixmap of `size` logical pixels.
QPixmap Render(QSvgRenderer& renderer, const QRectF& view, int size, qreal ratio = 1.0) {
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

// The same from an SVG master in the resources.
QPixmap Render(const char* master, const QRectF& view, int size, qreal ratio = 1.0) {
  EnsureResources();
  QSvgRenderer renderer{QString::fromLatin1(master)};
  return Render(renderer, view, size, ratio);
}

QIcon MakeTrayIcon(IconLook look) {
  EnsureResources();
  QFile master{QString::fromLatin1(kIconMaster)};
  if (!master.open(QIODevice::ReadOnly)) return ProgramIcon();
  QSvgRenderer renderer{IconInLook(master.readAll(), look)};
  QIcon icon;
  for (int size : kHicolorSizes) icon.addPixmap(Render(renderer, {0, 0, 32, 32}, size));
  return icon;
}

}  // namespace

QIcon ProgramIcon() {
  // Made once, from one reading of the master: the application and the window both show it.
  // Never destroyed: a pixmap must not be destroyed after the application object.
  static const QIcon* const icon = [] {
    EnsureResources();
    QSvgRenderer renderer{QString::fromLatin1(kIconMaster)};
    auto* made = new QIcon;
    for (int size : {16, 24, 32}) made->addPixmap(Render(renderer, {0, 0, 32, 32}, size));
    return made;
  }();
  return *icon;
}

QPixmap ProgramPicture(int size) { return Render(kIconMaster, {0, 0, 32, 32}, size); }

const QIcon& TrayIcon(IconLook look) {
  // Never destroyed: a pixmap must not be destroyed after the application object.
  using Icons = std::array<QIcon, kIconLooks.size()>;
  static const Icons* const icons = [] {
    auto* made = new Icons;
    for (std::size_t i = 0; i < kIconLooks.size(); ++i)
      (*made)[i] = MakeTrayIcon(kIconLooks[i].look);
    return made;
  }();
  for (std::size_t i = 0; i < kIconLooks.size(); ++i)
    if (kIconLooks[i].look == look) return (*icons)[i];
  return (*icons)[0];
}

QIcon StartPicture() {
  // The master holds both forms side by side: enabled at x 0..18, disabled at x 18..36.
  EnsureResources();
  QSvgRenderer renderer{QString::fromLatin1(kStartMaster)};
  QIcon icon;
  for (qreal ratio : {1.0, 2.0}) {
    icon.addPixmap(Render(renderer, {0, 0, 18, 18}, kStartPictureSize, ratio), QIcon::Normal);
    icon.addPixmap(Render(renderer, {18, 0, 18, 18}, kStartPictureSize, ratio), QIcon::Disabled);
  }
  return icon;
}

}  // namespace varnok
