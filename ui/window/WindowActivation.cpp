/*
 * Hands a launcher's token to the windowing system in two steps around raising a window. On
 * Wayland the first call puts the token in the environment and the second removes it. On X11 the
 * first does nothing, and the second sends the root window an activation request carrying the
 * token's time.
 */
#include "WindowActivation.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstring>

namespace varnok {
namespace {

// The time in a startup id: "..._TIME<milliseconds of the X server>".
xcb_timestamp_t TimeOf(const QString& token) {
  // The last match counts, since the text before it may contain the same marker. For
  // "app_TIME1234", at is 3 and the digits start at 3 + 5 = 8, giving 1234. A missing or
  // unreadable number gives XCB_CURRENT_TIME.
  const qsizetype at = token.lastIndexOf(QLatin1String("_TIME"));
  if (at < 0) return XCB_CURRENT_TIME;
  bool number = false;
  const qulonglong time = token.mid(at + 5).toULongLong(&number);
  return number ? static_cast<xcb_timestamp_t>(time) : XCB_CURRENT_TIME;
}

// Waits for the server's reply, which the caller must free; a failed request yields XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

}  // namespace

void UseActivationToken(const QString& token) {
  if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

void ActivateWithToken(QWidget& window, const QString& token) {
  if (token.isEmpty()) return;
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    qunsetenv("XDG_ACTIVATION_TOKEN");  // where the compositor offered no activation
    return;
  }
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t active = Atom(connection, "_NET_ACTIVE_WINDOW");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (active == XCB_ATOM_NONE || !screen) return;
  xcb_client_message_event_t message = {};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window.winId());
  message.type = active;
  message.data.data32[0] = 1;  // from an application
  message.data.data32[1] = TimeOf(token);
  // The window manager listens on the root window with these masks, so the event goes there and
  // names its target in message.window.
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  // xcb buffers requests, so without this the event could stay unsent for a while.
  xcb_flush(connection);
}

}  // namespace varnok
