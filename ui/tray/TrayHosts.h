#pragma once
// Which kinds of tray the desktop has right now, kept up to date by events, never by polling.
//
// Linux desktops show tray icons in one of two ways:
// - XEmbed: a tray window on the X server owns the selection _NET_SYSTEM_TRAY_S<screen> (IceWM,
//   older panels). Watched on an X connection of its own: the tray announces itself with a
//   MANAGER message on the root window, and its window's destruction says it has gone.
// - StatusNotifierItem: an org.kde.StatusNotifierWatcher on the session bus with at least one
//   host registered with it (KDE Plasma, GNOME's AppIndicator extension, XFCE, LXQt and every
//   Wayland session). Watched on the one session bus connection: the watcher's name owner and
//   its host signals; the host count is asked again on each of them, and again while a
//   watcher leaves the question unanswered.
//
// QSystemTrayIcon picks the protocol when the first icon is made and keeps it (Qt 6.4 keeps the
// answer for the whole run): on X11 the StatusNotifierItem when the watcher has a host, else
// XEmbed; elsewhere always the former. ProtocolOfNewIcon asks the same question, just before the
// icon is made.

#include <QObject>
#include <memory>

namespace varnok {

enum class TrayProtocol { kNone, kXEmbed, kStatusNotifier };

class XEmbedTrayWatch;

class TrayHosts : public QObject {
  Q_OBJECT

 public:
  explicit TrayHosts(QObject* parent = nullptr);
  ~TrayHosts() override;

  bool Has(TrayProtocol protocol) const;
  bool Any() const { return xembed_ || status_notifier_; }

  // The protocol that the first QSystemTrayIcon, made now, will speak for the whole run.
  static TrayProtocol ProtocolOfNewIcon();

  // For tests on a platform without trays: stop watching and report these instead.
  void SetForTest(bool xembed, bool status_notifier);

 Q_SIGNALS:
  void changed();

 private Q_SLOTS:
  void AskForHosts();  // a slot: the D-Bus signal connections name it

 private:
  void WatchStatusNotifier();
  void Set(bool xembed, bool status_notifier);

  bool xembed_ = false;
  bool status_notifier_ = false;
  bool frozen_ = false;    // SetForTest was called
  unsigned question_ = 0;  // only the answer to the latest question about the hosts counts
  std::unique_ptr<XEmbedTrayWatch> xembed_watch_;
};

}  // namespace varnok
