/*
 * Merges what the user starts and what the backend pushes into one record, and announces the
 * updates it accepts. The setters write their fields first and emit last, so a slot that reads
 * back through the accessors finds the finished state; a refused update leaves the record alone
 * and returns false. Interface data takes a longer path: a valid update goes to memory and
 * storage, initializeStorage reads it back in the next run, and interfaceInfo() falls back on it
 * while the current value is not valid. Attach the storage before the first update, or that value
 * stays in memory only.
 */
#include "core/app_state.h"

#include <chrono>

#include <QJsonDocument>
#include <QJsonParseError>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("AppState");

// The form the log lines write a status in: "ConnectionStatus.connected".
QString statusForLog(ConnectionStatus status) { return QStringLiteral("ConnectionStatus.") + connectionStatusName(status); }

QString sourceName(ServerSelectionSource source) {
  switch (source) {
    case ServerSelectionSource::UserSelection:
      return QStringLiteral("userSelection");
    case ServerSelectionSource::BackendPush:
      return QStringLiteral("backendPush");
    case ServerSelectionSource::SystemDefault:
      break;
  }
  return QStringLiteral("systemDefault");
}

QString timeForLog(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

}  // namespace

// nowSeconds() reads clock_ during construction. Members are initialised in the order the class
// declares them, so clock_ has to stay declared above traffic_ and interfaceInfo_.
AppState::AppState(Log& log, Clock& clock, std::function<bool()> isEnglish, QObject* parent)
    : QObject(parent),
      log_(log),
      clock_(clock),
      isEnglish_(std::move(isEnglish)),
      traffic_(TrafficStats::empty(nowSeconds())),
      interfaceInfo_(InterfaceInfo::empty(nowSeconds())) {}

// Drops the fraction: 1700000000.9 s becomes 1700000000.
qint64 AppState::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
}

QString AppState::languageCode() const {
  // An empty function is tested for first, because calling it would throw std::bad_function_call.
  return !isEnglish_ || isEnglish_() ? QStringLiteral("en") : QStringLiteral("zh");
}

QString AppState::currentServerName() const {
  return currentServer_ ? currentServer_->getDisplayNameByLocale(languageCode()) : QString();
}

QString AppState::selectionSourceName() const { return sourceName(selectionSource_); }

void AppState::initializeStorage(StorageService& storage) {
  // Set before the read, so a missing or damaged cache entry still leaves later updates with a
  // place to be written.
  storage_ = &storage;
  const std::optional<QString> stored = storage.getString(kCachedInterfaceInfoKey);
  if (!stored) return;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
  // False for text that does not parse and also for valid JSON of another kind: "[1]" parses
  // without an error, hence the separate cause.
  if (!document.isObject()) {
    const QString cause = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
    log_.warning(kModule, QStringLiteral("Failed to load cached interface info: ") + cause);
    return;
  }
  cachedInterfaceInfo_ = InterfaceInfo::fromJson(document.object(), nowSeconds());
}

// Only the listed texts, matched exactly, hold a connect in progress. Disconnected without a
// message, or with some other text, does end it.
bool AppState::updateConnectionStatus(ConnectionStatus status, const std::optional<QString>& message,
                                      const std::optional<QDateTime>& connectedTime,
                                      const std::optional<Server>& server) {
  // Pushes that say nothing about a connect in progress: the backend's initial state, and the
  // login's own progress push, which arrives late when a connect follows the login at once.
  if (status_ == ConnectionStatus::Connecting && status == ConnectionStatus::Disconnected && message &&
      (*message == u"disconnected" || *message == u"Disconnected" ||
       *message == u"Authentication successful, preparing to connect")) {
    log_.warning(kModule, QStringLiteral("Blocking status change from connecting to disconnected: message=") + *message +
                              QStringLiteral(" (likely initial state push)"));
    return false;
  }
  const ConnectionStatus previous = status_;
  status_ = status;
  // Without a new message the old text stays, and the log line below prints it.
  if (message) message_ = *message;

  // Only the step into Connected sets the time. A repeated Connected push leaves it alone, so a
  // shown duration does not restart.
  if (status == ConnectionStatus::Connected && previous != ConnectionStatus::Connected) {
    if (connectedTime && connectedTime->isValid()) {
      connectedTime_ = *connectedTime;
      log_.info(kModule, QStringLiteral("Set connection time from backend: ") + timeForLog(connectedTime_));
    } else {
      connectedTime_ = QDateTime::fromSecsSinceEpoch(nowSeconds());
      log_.info(kModule, QStringLiteral("Set connection time to current time (backend time unavailable): ") +
                             timeForLog(connectedTime_));
    }
  } else if (status == ConnectionStatus::Disconnected) {
    connectedTime_ = QDateTime();
    log_.info(kModule, QStringLiteral("Clear connection time (disconnected)"));
  }

  // The status is applied even when the server is not. With A current, a Connected push naming B
  // gives Connected and keeps A; with Connecting, B takes over.
  if (server && (!currentServer_ || server->id == currentServer_->id ||
                 status == ConnectionStatus::Connecting)) {
    currentServer_ = *server;
  }

  if (previous != status) {
    log_.info(kModule, QStringLiteral("Connection status changed: %1 -> %2, message: %3")
                           .arg(statusForLog(previous), statusForLog(status), message.value_or(message_)));
    Q_EMIT connectionStatusChanged(previous, status);
  }
  Q_EMIT changed();
  return true;
}

bool AppState::selectServer(const Server& server, ServerSelectionSource source) {
  if (source == ServerSelectionSource::BackendPush && selectionSource_ == ServerSelectionSource::UserSelection &&
      currentServer_ && currentServer_->id != server.id) {
    return false;
  }
  const bool idChanged = !currentServer_ || currentServer_->id != server.id;
  currentServer_ = server;
  selectionSource_ = source;
  if (idChanged) {
    log_.info(kModule, QStringLiteral("Server selected: %1 (source: ServerSelectionSource.%2)")
                           .arg(server.getDisplayNameByLocale(languageCode()), sourceName(source)));
  }
  Q_EMIT changed();
  return true;
}

bool AppState::refreshCurrentServer(const Server& server) {
  if (!currentServer_ || currentServer_->id != server.id) return false;
  currentServer_ = server;
  Q_EMIT changed();
  return true;
}

void AppState::updateInterfaceInfo(const InterfaceInfo& info) {
  InterfaceInfo next = info;
  // Taken from the current value, not from the cached one, so an address known only from an
  // earlier run is not passed off as current.
  if (!next.tunIp && interfaceInfo_.tunIp) next.tunIp = interfaceInfo_.tunIp;
  interfaceInfo_ = next;
  // A value that is not valid still becomes current but leaves the cache alone, so interfaceInfo()
  // can go on showing the last valid one.
  if (next.isValid()) {
    cachedInterfaceInfo_ = next;
    if (storage_ != nullptr) {
      const QString json = QString::fromUtf8(QJsonDocument(next.toJson()).toJson(QJsonDocument::Compact));
      if (!storage_->setString(kCachedInterfaceInfoKey, json)) {
        log_.warning(kModule, QStringLiteral("Failed to save cached interface info: the storage refused the write"));
      }
    }
  }
  Q_EMIT changed();
}

InterfaceInfo AppState::interfaceInfo() const {
  if (interfaceInfo_.isValid()) return interfaceInfo_;
  if (cachedInterfaceInfo_ && cachedInterfaceInfo_->isValid()) return *cachedInterfaceInfo_;
  return interfaceInfo_;
}

void AppState::updateUserInfo(const UserInfo& info) {
  userInfo_ = info;
  Q_EMIT changed();
}

void AppState::setTraffic(const TrafficStats& traffic) {
  traffic_ = traffic;
  Q_EMIT changed();
}

void AppState::reset() {
  const ConnectionStatus previous = status_;
  // A connect in progress survives: from Connecting only changed() is emitted, while from
  // Connected the status signal comes first, with Connected -> Disconnected.
  if (status_ != ConnectionStatus::Connecting) status_ = ConnectionStatus::Disconnected;
  message_.clear();
  currentServer_.reset();
  selectionSource_ = ServerSelectionSource::SystemDefault;
  connectedTime_ = QDateTime();
  userInfo_ = UserInfo();
  traffic_ = TrafficStats::empty(nowSeconds());
  interfaceInfo_ = InterfaceInfo::empty(nowSeconds());
  if (previous != status_) Q_EMIT connectionStatusChanged(previous, status_);
  Q_EMIT changed();
}

}  // namespace zelvane::client
