// The baseline of the GUI benchmarks: a bare Qt event loop with one window shown, and nothing
// else. Whatever wakes it (the X server, the window manager, Qt itself) wakes the program too,
// and what it takes to come up is what any Qt window takes. The caption is the first argument.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  const QStringList args = QApplication::arguments();
  window.setWindowTitle(args.size() > 1 ? args.at(1) : QStringLiteral("Qt idle loop"));
  window.resize(489, 528);
  window.show();
  return QApplication::exec();
}
