#pragma once
// Hints of one window. A control's "hint" property holds "tooltip|status text". The status bar
// shows the status part of the control under the pointer, or of its nearest enclosing control
// with a hint, disabled controls included; it is empty where no control in the chain has one.
// The tooltip is the part before "|", shown only where hint display is on: a control's
// "showHint" property, or where it has none, its parent's setting (the window's is off).

#include <QObject>
#include <QString>
#include <QTimer>

class QStatusBar;
class QWidget;

namespace varnok {

struct Hint {
  QString tooltip;  // empty: no tooltip
  QString status;
  bool operator==(const Hint&) const = default;
};

class HintTracker : public QObject {
  Q_OBJECT

 public:
  HintTracker(QWidget& window, QStatusBar& bar);
  ~HintTracker() override;

  // The hint that counts for `control`, from its own properties and those of its parents.
  static Hint HintFor(const QWidget& control);

  // The window's control at a global position, disabled ones included; null outside the
  // window or where another window covers it.
  QWidget* ControlAt(const QPoint& global) const;

  // Looks at the control under the pointer and updates the application hint. Runs when the
  // application falls idle after pointer activity, and on a slow timer besides while the
  // pointer is in the window.
  void Poll();

  // The application hint; the status bar shows it whenever it changes.
  const QString& ApplicationHint() const { return hint_; }
  void SetApplicationHint(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QStatusBar* bar_;
  QTimer idle_;      // single shot, 0 ms: "when the application falls idle"
  QTimer backstop_;  // slow poll, for pointer changes that raise no event here
  QString hint_;
};

}  // namespace varnok
