// The baseline of the GUI wake-up benchmark: a bare Qt event loop with one window shown, and
// nothing else. Whatever wakes it (the X server, the window manager, Qt itself) wakes the
// program too.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Qt idle loop"));
  window.resize(489, 528);
  window.show();
  return QApplication::exec();
}
