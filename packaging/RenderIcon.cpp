// Renders the program icon's SVG master, in one of its looks, into a square PNG for the hicolor
// icon theme, at build time:  render-icon MASTER.svg SIZE OUT.png [program|stopped|activity]
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

#include "IconLooks.h"

int main(int argc, char** argv) {
  const auto look = varnok::IconLookNamed(argc == 5 ? argv[4] : "program");
  if ((argc != 4 && argc != 5) || !look) {
    std::fprintf(stderr, "usage: %s MASTER.svg SIZE OUT.png [program|stopped|activity]\n", argv[0]);
    return 2;
  }
  // Rendering needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int size = std::atoi(argv[2]);
  QFile file{QString::fromLocal8Bit(argv[1])};
  QSvgRenderer master{file.open(QIODevice::ReadOnly) ? varnok::IconInLook(file.readAll(), *look)
                                                    : QByteArray()};
  if (!master.isValid() || size <= 0) {
    std::fprintf(stderr, "render-icon: cannot render %s at %s pixels\n", argv[1], argv[2]);
    return 1;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  master.render(&painter, QRectF(0, 0, size, size));
  painter.end();
  if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "render-icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
