#include "PortListBox.h"

#include <QItemSelectionModel>

namespace varnok {

void PortListBox::AppendEntry(std::string_view text) {
  auto* item = new QListWidgetItem(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), list_);
  // Rows keep the item height the layout gives the list, whatever the font's line spacing.
  const int height = list_->property("itemHeight").toInt();
  if (height > 0)
    item->setSizeHint({list_->fontMetrics().horizontalAdvance(item->text()) + 4, height});
}

int PortListBox::Selected() const {
  const auto rows = list_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void PortListBox::Select(int position) {
  if (position < 0 || position >= Count()) return;
  list_->setCurrentRow(position, QItemSelectionModel::ClearAndSelect);
}

}  // namespace varnok
