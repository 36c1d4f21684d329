/*
 * Makes a label act as a link, turning mouse events into signals after QLabel has handled them.
 */
#include "LinkLabel.h"

#include <QMouseEvent>

namespace varnok {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
  setMouseTracking(true);  // movement without a button held
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging off the label before release cancels the click. This is worked out before the flag is
  // cleared below, and the signal goes out last.
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  if (click) Q_EMIT clicked();
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event) {
  QLabel::mouseMoveEvent(event);
  Q_EMIT mouseMoved();
}

void LinkLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  Q_EMIT mouseLeft();
}

}  // namespace varnok
