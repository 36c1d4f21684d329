#pragma once
// The About box: product name and version, the program's picture, the author line, "Freeware"
// and the contact address as a mail link. A box is created for each opening and destroyed after
// it; AboutBox holds it meanwhile, so there is never more than one.

#include <QDialog>
#include <QPointer>

#include "ui_About.h"

namespace varnok {

class TAboutBox : public QDialog, public Ui::TAboutBox {
  Q_OBJECT

 public:
  // Owned by `owner` and placed centred over it, also while the owner is hidden.
  explicit TAboutBox(QWidget& owner);

  void OKButtonClick();
  void lbEmailClick();  // a new mail to the shown address; the box stays open

  // Centred over the owner's outer frame: each coordinate rounded toward zero, at least 0.
  static QPoint CentredOver(const QRect& owner_outer, const QSize& box_outer);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

inline constexpr double kAboutBoxOpacity = 235.0 / 255.0;

// The open About box, or null.
extern QPointer<TAboutBox> AboutBox;

}  // namespace varnok
