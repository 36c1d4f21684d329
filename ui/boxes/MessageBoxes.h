#pragma once
// Every message box of the program goes through one presenter, so that tests can record the
// boxes instead of waiting for a user. The production presenter shows a real modal QMessageBox
// owned by the given window.

#include <QMessageBox>
#include <QString>
#include <functional>

namespace varnok {

struct BoxMessage {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool operator==(const BoxMessage&) const = default;
};

using MessagePresenter = std::function<void(QWidget& owner, const BoxMessage& message)>;

// Modal, one OK button; returns when the user has dismissed it.
void ShowMessageBox(QWidget& owner, const BoxMessage& message);

inline const QString kErrorCaption = QStringLiteral("Error!");

}  // namespace varnok
