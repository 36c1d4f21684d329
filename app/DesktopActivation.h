#pragma once
// The freedesktop org.freedesktop.Application interface on the session bus, under the desktop
// file's name (the application id), so that a launcher activates the running program directly
// (DBusActivatable=true in the desktop file), and the bus starts the program itself when none
// runs (the D-Bus service file). Activate and Open both bring the window up with the platform
// data's activation token; the program has no actions.
//
// Only the copy that keeps its setup.ini in the user's configuration directory, the installed
// one, takes the name: a portable copy with a setup.ini of its own is no program the launcher's
// entry means. Without a session bus nothing is registered.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace varnok {

class DesktopActivation final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  using BringUp = std::function<void(const QString& token)>;
  explicit DesktopActivation(BringUp bring_up);
  ~DesktopActivation() override;

  // The object path the application id names: /org/varnok/MidiThru.
  static QString ObjectPath();

 public Q_SLOTS:
  void Activate(const QVariantMap& platform_data);
  void Open(const QStringList& uris, const QVariantMap& platform_data);
  void ActivateAction(const QString& name, const QVariantList& parameter,
                      const QVariantMap& platform_data);

 private:
  BringUp bring_up_;
  bool registered_ = false;
};

}  // namespace varnok
