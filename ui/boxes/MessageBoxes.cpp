#include "MessageBoxes.h"

#include "OwnCaption.h"

namespace varnok {

void ShowMessageBox(QWidget& owner, const BoxMessage& message) {
  QMessageBox box(message.icon, message.caption, message.text, QMessageBox::Ok, &owner);
  GiveOwnCaption(box);  // where the frame would cut the caption and offer a minimise
  box.exec();
}

}  // namespace varnok
