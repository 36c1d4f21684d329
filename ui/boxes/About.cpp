#include "About.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>
#include <algorithm>

#include "LabelFit.h"
#include "OwnCaption.h"
#include "ProductInfo.h"
#include "ProgramIcons.h"

namespace varnok {

QPointer<TAboutBox> AboutBox;

namespace {
constexpr int kPictureSize = 79;  // drawn at this size, shown stretched to its frame
}  // namespace

TAboutBox::TAboutBox(QWidget& owner) : QDialog(&owner) {
  setupUi(this);
  ProductName->setText(QString::fromUtf8(kProductName) + QStringLiteral(" v") +
                       QString::fromUtf8(kProductVersion));
  // A dialog frame: fixed size, a close button, no minimise or maximise button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowOpacity(kAboutBoxOpacity);
  ProgramIcon->setPixmap(ProgramPicture(kPictureSize));
  FitLabelsToText(*this);
  GiveOwnCaption(*this);  // where the frame would cut the caption and offer a minimise
  connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
  connect(lbEmail, &LinkLabel::clicked, this, &TAboutBox::lbEmailClick);

  // The frame the box will get is not known before it is shown; the owner's frame is the best
  // guess of its thickness.
  const QRect owner_outer = owner.frameGeometry();
  const QSize frame = owner_outer.size() - owner.size();
  move(CentredOver(owner_outer, size() + frame));
  OKButton->setFocus();
}

QPoint TAboutBox::CentredOver(const QRect& owner_outer, const QSize& box_outer) {
  // Integer division rounds toward zero.
  const int left = owner_outer.left() + (owner_outer.width() - box_outer.width()) / 2;
  const int top = owner_outer.top() + (owner_outer.height() - box_outer.height()) / 2;
  return {std::max(left, 0), std::max(top, 0)};
}

void TAboutBox::OKButtonClick() { accept(); }

void TAboutBox::lbEmailClick() {
  // One text; the subject keeps its spaces (QUrl percent-encodes them on the way out).
  const QUrl link(QStringLiteral("mailto:") + lbEmail->text() + QStringLiteral("?subject=") +
                  QString::fromUtf8(kProductName));
  (void)QDesktopServices::openUrl(link);  // the result is not looked at
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
  // The box has no cancel button, so Esc does nothing.
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace varnok
