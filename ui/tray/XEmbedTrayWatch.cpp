#include "XEmbedTrayWatch.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <string>

namespace varnok {

namespace {

// xcb hands out replies and events as malloc'ed memory.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

XEmbedTrayWatch::XEmbedTrayWatch(QObject* parent) : QObject(parent) {
  int screen_number = 0;
  connection_ = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int n = 0; n < screen_number && screens.rem > 0; ++n) xcb_screen_next(&screens);
  if (screens.rem == 0) return;
  root_ = screens.data->root;
  selection_ = Atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screen_number)).c_str());
  manager_ = Atom("MANAGER");

  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  FindOwner();
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_),
                                                QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &XEmbedTrayWatch::ReadEvents);
  // The round trips above may have queued events that the socket no longer signals.
  ReadEvents();
}

XEmbedTrayWatch::~XEmbedTrayWatch() {
  notifier_.reset();
  if (connection_) xcb_disconnect(connection_);
}

xcb_atom_t XEmbedTrayWatch::Atom(const char* name) {
  const auto length = static_cast<uint16_t>(std::char_traits<char>::length(name));
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, length, name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void XEmbedTrayWatch::FindOwner() {
  const bool was_present = TrayPresent();
  // The owner may go between the question and the watch on its window: ask again until the
  // answer stands after the watch is in place.
  for (;;) {
    XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    if (owner != XCB_WINDOW_NONE) {
      const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(connection_, owner, XCB_CW_EVENT_MASK, &mask);
    }
    XcbReply<xcb_get_selection_owner_reply_t> again(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
    if ((again ? again->owner : xcb_window_t{XCB_WINDOW_NONE}) == owner) {
      owner_ = owner;
      break;
    }
  }
  if (TrayPresent() != was_present) Q_EMIT changed();
}

void XEmbedTrayWatch::ReadEvents() {
  if (!connection_) return;
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
    switch (event->response_type & 0x7f) {
      case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (message->type == manager_ && message->data.data32[1] == selection_) FindOwner();
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
        if (destroyed->window == owner_) FindOwner();
        break;
      }
      default:  // errors for a window that went before the watch reached it, other notices
        break;
    }
  }
  if (xcb_connection_has_error(connection_)) {
    // The X server has gone; Qt ends the program for that on its own connection.
    notifier_.reset();
    const bool was_present = TrayPresent();
    owner_ = XCB_WINDOW_NONE;
    if (was_present) Q_EMIT changed();
  }
}

}  // namespace varnok
