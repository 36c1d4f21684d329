/*
 * Resizes labels at any depth below the root in one pass, so later text or font changes need
 * another call.
 */
#include "LabelFit.h"

#include <QLabel>
#include <algorithm>

namespace varnok {

void FitLabelsToText(QWidget& root) {
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (!label->property("autoSize").toBool()) continue;
    if (!label->wordWrap()) {
      label->resize(label->sizeHint());
      continue;
    }
    const QFontMetrics metrics = label->fontMetrics();
    int widest = 0;
    for (const QString& word : label->text().split(u' ', Qt::SkipEmptyParts))
      widest = std::max(widest, metrics.horizontalAdvance(word));
    // Width comes first because the wrapped height depends on it: 60 with a 75-pixel word becomes
    // 75.
    const int width = std::max(label->width(), widest);
    label->resize(width, label->heightForWidth(width));
  }
}

}  // namespace varnok
