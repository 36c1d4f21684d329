/*
 * Keeps two list widgets and the session in step. The loop's listsChanged signal makes Refill
 * rebuild both rows from the session, while a selection change in a widget goes through Chosen to
 * the session as a row. A flag separates the two directions.
 */
#include "PortLists.h"

#include "SessionLoop.h"

namespace varnok {

PortLists::PortLists(ThruSession& session, const SessionLoop& loop, QListWidget& inputs,
                     QListWidget& outputs, QObject* parent)
    : QObject(parent),
      session_(session),
      lists_{{Direction::kIn, inputs, PortListBox(inputs)},
             {Direction::kOut, outputs, PortListBox(outputs)}} {
  for (List& list : lists_)
    connect(&list.widget, &QListWidget::itemSelectionChanged, this,
            [this, &list] { Chosen(list.direction, list.box); });
  connect(&loop, &SessionLoop::listsChanged, this, &PortLists::Refill);
}

void PortLists::Refill() {
  // Clearing or selecting emits itemSelectionChanged at once, so without the flag an emptied list
  // could reach Choose as row -1.
  refilling_ = true;
  for (List& list : lists_) {
    list.widget.clear();
    session_.ShowList(list.direction, list.box);
    list.box.Select(session_.ChosenRow(list.direction));
  }
  refilling_ = false;
}

// The user (or a preset) chose: that choice stands until the next one.
void PortLists::Chosen(Direction direction, const PortListBox& box) {
  if (refilling_) return;
  session_.Choose(direction, box.Selected());
}

}  // namespace varnok
