#pragma once
// A label that acts as a link: it reports clicks, pointer movement over it and the pointer
// leaving it. Used for "About..." in the main window and the address in the About box.

#include <QLabel>

namespace varnok {

class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(QWidget* parent = nullptr);

 Q_SIGNALS:
  void clicked();     // left button pressed and released over the label
  void mouseMoved();  // every pointer movement over the label, buttons or not
  void mouseLeft();   // the pointer has left the label

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace varnok
