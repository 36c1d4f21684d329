#pragma once
// Whether an XEmbed tray is on the X server, on an X connection of this watch's own, so that its
// event mask on the root window is its own business and Qt's stays as Qt set it.
//
// The tray owns the selection _NET_SYSTEM_TRAY_S<screen>. A tray that starts announces itself
// with a MANAGER client message to the root window (sent with StructureNotifyMask, so a client
// that selected it on the root gets it); a tray that ends destroys the window that owns the
// selection, and the watch selected StructureNotifyMask on that window to hear of it.

#include <xcb/xcb.h>

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace varnok {

class XEmbedTrayWatch : public QObject {
  Q_OBJECT

 public:
  // Opens its own connection to the display Qt uses ($DISPLAY); without one it reports no tray.
  explicit XEmbedTrayWatch(QObject* parent = nullptr);
  ~XEmbedTrayWatch() override;

  bool TrayPresent() const { return owner_ != XCB_WINDOW_NONE; }

 Q_SIGNALS:
  void changed();

 private:
  void ReadEvents();
  void FindOwner();  // asks for the selection owner again and watches its window
  xcb_atom_t Atom(const char* name);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_window_t owner_ = XCB_WINDOW_NONE;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace varnok
