/*
 * Shows a modal OK box over its owner, returning once it closes.
 */
#include "MessageBoxes.h"

namespace varnok {

void ShowMessageBox(QWidget& owner, const BoxMessage& message) {
  QMessageBox box(message.icon, message.caption, message.text, QMessageBox::Ok, &owner);
  box.exec();
}

}  // namespace varnok
