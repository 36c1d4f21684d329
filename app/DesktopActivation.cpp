/*
 * Hands the activation token of a launcher's D-Bus call to the callback given at construction. The
 * constructor exports the object and then claims the application's name; when a step fails the
 * object stays idle, and registered_ tells the destructor whether there is anything to undo.
 */
#include "DesktopActivation.h"

#include <QDBusConnection>

#include "ProductTexts.h"

namespace varnok {
namespace {

QString TokenOf(const QVariantMap& platform_data) {
  // The first key with a non-empty value wins; a missing key reads as an empty string.
  for (const char* key : {"activation-token", "desktop-startup-id"})
    if (const QString token = platform_data.value(QLatin1String(key)).toString(); !token.isEmpty())
      return token;
  return {};
}

}  // namespace

DesktopActivation::DesktopActivation(BringUp bring_up) : bring_up_(std::move(bring_up)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Exported before the name is claimed, so that a call sent to the name finds the object.
  if (!bus.registerObject(ObjectPath(), this, QDBusConnection::ExportAllSlots)) return;
  registered_ = bus.registerService(kApplicationIdText);
  if (!registered_) bus.unregisterObject(ObjectPath());
}

DesktopActivation::~DesktopActivation() {
  if (!registered_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(kApplicationIdText);
  bus.unregisterObject(ObjectPath());
}

QString DesktopActivation::ObjectPath() {
  return u'/' + QString(kApplicationIdText).replace(u'.', u'/');
}

void DesktopActivation::Activate(const QVariantMap& platform_data) {
  bring_up_(TokenOf(platform_data));
}

void DesktopActivation::Open(const QStringList&, const QVariantMap& platform_data) {
  bring_up_(TokenOf(platform_data));
}

void DesktopActivation::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

}  // namespace varnok
