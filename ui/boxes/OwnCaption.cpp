/*
 * Decides whether a dialog needs a caption bar drawn by the program and, if so, makes room for one
 * inside it. The bar is a child widget outside the box's layout, so it watches the box's events to
 * follow its width and title. GiveOwnCaption tests the platform first; AddCaptionBar skips that
 * test.
 */
#include "OwnCaption.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace varnok {

namespace {

const QString kBarName = QStringLiteral("CaptionBar");
constexpr int kBarHeight = 26;
constexpr int kButtonSize = 20;
constexpr int kButtonMargin = 3;

class CaptionBar : public QWidget {
 public:
  explicit CaptionBar(QDialog& box) : QWidget(&box), box_(box) {
    setObjectName(kBarName);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Highlight);
    caption_ = new QLabel(box.windowTitle(), this);
    caption_->setObjectName(QStringLiteral("Caption"));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setForegroundRole(QPalette::HighlightedText);
    // The box's own font: QMessageBox makes itself wide enough for the caption in it.
    caption_->setFont(box.font());
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("CloseButton"));
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::NoFocus);  // the box's own focus stays where the box put it
    close_->setToolTip(QStringLiteral("Close"));
    connect(close_, &QToolButton::clicked, &box_, &QDialog::close);
    // Later resizes and title changes reach the bar through this filter; the FitToBox call below
    // covers the size the box has already.
    box_.installEventFilter(this);
    FitToBox();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // The native window is null until it has been created. The window system carries out the move,
    // since a Wayland client cannot position its own window.
    if (event->button() == Qt::LeftButton && box_.windowHandle())
      box_.windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &box_) {
      if (event->type() == QEvent::Resize) FitToBox();
      if (event->type() == QEvent::WindowTitleChange) caption_->setText(box_.windowTitle());
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void FitToBox() {
    setGeometry(0, 0, box_.width(), kBarHeight);
    // The label spans the whole bar, so the caption is centred on the box; the button, created
    // later, lies on top of it. In a box 300 wide the button sits at x = 277, y = 3.
    caption_->setGeometry(rect());
    close_->setGeometry(width() - kButtonSize - kButtonMargin, (kBarHeight - kButtonSize) / 2,
                        kButtonSize, kButtonSize);
    raise();
  }

  QDialog& box_;
  QLabel* caption_ = nullptr;
  QToolButton* close_ = nullptr;
};

}  // namespace

bool QtDrawsFrames() {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
  // Only a window that already has its platform window can show margins, so before the first one
  // exists the answer is false.
  for (const QWindow* window : QGuiApplication::topLevelWindows())
    if (window->handle() && !window->frameMargins().isNull()) return true;
  return false;
}

void GiveOwnCaption(QDialog& box) {
  if (QtDrawsFrames()) AddCaptionBar(box);
}

void AddCaptionBar(QDialog& box) {
  if (box.findChild<QWidget*>(kBarName, Qt::FindDirectChildrenOnly)) return;  // has one already
  // No frame at all, so no frame buttons either; the bar is the caption.
  box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* bar = new CaptionBar(box);
  if (QLayout* layout = box.layout()) {
    QMargins margins = layout->contentsMargins();
    // The layout then keeps its contents clear of the bar: a top margin of 9 becomes 35.
    margins.setTop(margins.top() + kBarHeight);
    layout->setContentsMargins(margins);
    return;
  }
  // Laid out by position: everything moves down by the bar, and the box grows by it.
  for (QWidget* child : box.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child != bar) child->move(child->pos() + QPoint(0, kBarHeight));
  const QSize grown = box.size() + QSize(0, kBarHeight);
  // Equal limits mean a fixed size, and a plain resize would be held to the old height. A fixed
  // 300 by 120 box becomes 300 by 146.
  if (box.minimumSize() == box.maximumSize())
    box.setFixedSize(grown);
  else
    box.resize(grown);
}

}  // namespace varnok
