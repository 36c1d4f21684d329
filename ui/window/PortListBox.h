#pragma once
// One port list box as the engine fills it (PortListView) and as the settings read and select
// it (PortListState). The list is unsorted and single-selection; a position is a row.

#include <QListWidget>

#include "ThruSession.h"
#include "WindowControls.h"

namespace varnok {

class PortListBox final : public PortListView, public PortListState {
 public:
  explicit PortListBox(QListWidget& list) : list_(&list) {}

  void AppendEntry(std::string_view text) override;
  int Count() const override { return list_->count(); }
  int Selected() const override;  // -1 when no entry is selected
  void Select(int position) override;

 private:
  QListWidget* list_;
};

}  // namespace varnok
