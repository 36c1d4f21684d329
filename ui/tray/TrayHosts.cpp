#include "TrayHosts.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include "XEmbedTrayWatch.h"

namespace varnok {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// How long the question asked just before the first icon is made may keep the GUI thread
// waiting; a watcher that does not answer within it counts as none there.
constexpr int kQuestionTimeoutMs = 2000;

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Whether the watcher has a host, that is whether a panel shows items.
QDBusMessage HostQuestion() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
  return get;
}

}  // namespace

TrayHosts::TrayHosts(QObject* parent) : QObject(parent) {
  if (OnX11()) {
    xembed_watch_ = std::make_unique<XEmbedTrayWatch>();
    connect(xembed_watch_.get(), &XEmbedTrayWatch::changed, this,
            [this] { Set(xembed_watch_->TrayPresent(), status_notifier_); });
    xembed_ = xembed_watch_->TrayPresent();
  }
  WatchStatusNotifier();
}

TrayHosts::~TrayHosts() = default;

bool TrayHosts::Has(TrayProtocol protocol) const {
  switch (protocol) {
    case TrayProtocol::kXEmbed:
      return xembed_;
    case TrayProtocol::kStatusNotifier:
      return status_notifier_;
    case TrayProtocol::kNone:
      break;
  }
  return false;
}

void TrayHosts::WatchStatusNotifier() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  auto* watcher =
      new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayHosts::AskForHosts);
  // QtDBus has no pointer-to-member form for bus signals; it matches them by the slot's name.
  bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
              QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(AskForHosts()));
  bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
              QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(AskForHosts()));
  AskForHosts();
}

// Nothing waits for the answer, so it may take as long as D-Bus allows a call (25 s): a panel
// that is still starting, or a loaded desktop, can take seconds. Until it comes, the hosts stay
// as they were. A watcher that is there but has not answered by then is asked again: taking its
// silence for "no host" would leave the program off the tray for the whole run, since nothing
// else tells of a watcher that was there all along.
void TrayHosts::AskForHosts() {
  const unsigned question = ++question_;
  auto* pending =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(HostQuestion()), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [this, question](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            if (question != question_ || frozen_) return;
            const QDBusPendingReply<QDBusVariant> reply = *call;
            const QDBusError::ErrorType error =
                reply.isError() ? reply.error().type() : QDBusError::NoError;
            if (error == QDBusError::NoReply || error == QDBusError::Timeout) {
              AskForHosts();
              return;
            }
            // No watcher, or one that says no.
            Set(xembed_, error == QDBusError::NoError && reply.value().variant().toBool());
          });
}

void TrayHosts::Set(bool xembed, bool status_notifier) {
  if (frozen_ || (xembed == xembed_ && status_notifier == status_notifier_)) return;
  xembed_ = xembed;
  status_notifier_ = status_notifier;
  Q_EMIT changed();
}

void TrayHosts::SetForTest(bool xembed, bool status_notifier) {
  frozen_ = false;
  Set(xembed, status_notifier);
  frozen_ = true;
}

TrayProtocol TrayHosts::ProtocolOfNewIcon() {
  if (!OnX11()) return TrayProtocol::kStatusNotifier;
  // Qt asks the session bus the same question while it makes the icon.
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return TrayProtocol::kXEmbed;
  const QDBusMessage reply = bus.call(HostQuestion(), QDBus::Block, kQuestionTimeoutMs);
  const bool host = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                    reply.arguments().first().value<QDBusVariant>().variant().toBool();
  return host ? TrayProtocol::kStatusNotifier : TrayProtocol::kXEmbed;
}

}  // namespace varnok
