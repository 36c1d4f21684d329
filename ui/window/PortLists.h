#pragma once
// The window's two port lists as views of the thru session: each time the session lists anew
// they show its listing, with its chosen entries selected, and a selection the user (or a
// preset) makes is handed to the session as a choice. Which port is chosen, and where it stands
// now, is the session's (ThruSession.h).

#include <QObject>

#include "PortListBox.h"
#include "ThruSession.h"

class QListWidget;

namespace varnok {

class SessionLoop;

class PortLists final : public QObject {
  Q_OBJECT

 public:
  // Made once the lists have been filled for the first time.
  PortLists(ThruSession& session, const SessionLoop& loop, QListWidget& inputs,
            QListWidget& outputs, QObject* parent);

 private:
  void Refill();
  void Chosen(Direction direction, const PortListBox& box);

  ThruSession& session_;
  struct List {
    Direction direction;
    QListWidget& widget;
    PortListBox box;
  };
  List lists_[2];           // by Direction: the input list, the output list
  bool refilling_ = false;  // selections change because the lists are rebuilt
};

}  // namespace varnok
