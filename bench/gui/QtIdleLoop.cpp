// The baseline of the GUI benchmarks: a bare Qt event loop with one window shown, and nothing
// else. Whatever wakes it (the X server, the window manager, Qt itself) wakes the program too,
// and what it takes to come up is what any Qt window takes. The caption is the first argument;
// with "text" as the second, the window shows one line of text, so it sets up fonts as every
// window with a word in it must.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  const QStringList args = QApplication::arguments();
  window.setWindowTitle(args.size() > 1 ? args.at(1) : QStringLiteral("Qt idle loop"));
  window.resize(489, 528);
  if (args.size() > 2 && args.at(2) == QStringLiteral("text"))
    (new QLabel(QStringLiteral("MIDI Input"), &window))->move(8, 8);
  window.show();
  return QApplication::exec();
}
