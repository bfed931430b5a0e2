/*
 * Turns WebSocket events, server lists and stored account data into AppState updates.
 * processEvent() drops an event that repeats the one before and passes the others to handlers,
 * which collect traffic, interface and status values in batch_; applyBatch() writes them to state_
 * when the timer started by the first of them fires. Server lists skip the batch and replace
 * servers_ at once. initializeData() runs the start-up steps one after another, and the user data
 * functions run as named operations that report through a callback. After dispose() incoming
 * events and lists are ignored.
 */
#include "services/session/data_manager.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

#include "core/errors/api_exception.h"
#include "models/lenient_json.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("DataManager");
// These four names stand for the slots of a batch: schedule() records them in order, and
// applyBatch() compares them to know which value to write.
const QString kTrafficKey = QStringLiteral("trafficStats");
const QString kInterfaceKey = QStringLiteral("interfaceInfo");
const QString kStatusKey = QStringLiteral("connectionStatus");
const QString kServerInfoKey = QStringLiteral("serverInfo");

// How the log lines name the kind of a JSON value that was not what an event needs.
QString typeName(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Bool:
      return QStringLiteral("bool");
    case QJsonValue::Double:
      return QStringLiteral("number");
    case QJsonValue::String:
      return QStringLiteral("string");
    case QJsonValue::Array:
      return QStringLiteral("array");
    case QJsonValue::Object:
      return QStringLiteral("object");
    // QJsonObject::value() returns Undefined for an absent key, so the log can tell "missing" from
    // an explicit "null".
    case QJsonValue::Undefined:
      break;
  }
  return QStringLiteral("missing");
}

bool present(const QJsonValue& value) { return !value.isUndefined() && !value.isNull(); }

// Absent and unusable values both become an empty text here. Where a caller needs another default,
// as onStatus() does for the message, it calls LenientJson::text() itself.
QString textOf(const QJsonObject& object, const QString& key) {
  return LenientJson::text(object.value(key)).value_or(QString());
}

QString compactJson(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString englishOrName(const Server& server) { return server.nameEn.isEmpty() ? server.name : server.nameEn; }

// An exception_ptr can be read only by throwing it again. A null pointer and an exception not
// derived from std::exception both end at the last line as "unknown failure".
QString causeOf(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
  }
  return QStringLiteral("unknown failure");
}

// Compares position by position, so the same servers in another order count as a different list,
// and so does a difference in any field that toJson() writes.
bool sameServers(const QList<Server>& a, const QList<Server>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].toJson() != b[i].toJson()) return false;
  }
  return true;
}

}  // namespace

DataManager::DataManager(WebSocketService& events, ApiService& api, AppState& state, StorageService& storage,
                         ErrorHandler& errors, AsyncOperationManager& operations, Clock& clock, Log& log,
                         RoutingSettingsModel& routingModel, RoutingSettingsService& routingService,
                         const ServerListManager& serverLists, QObject* parent)
    : QObject(parent),
      events_(events),
      api_(api),
      state_(state),
      storage_(storage),
      errors_(errors),
      operations_(operations),
      clock_(clock),
      log_(log),
      routingModel_(routingModel),
      routingService_(routingService),
      serverLists_(serverLists) {
  // Queued: each event in a step of the event loop of its own.
  subscriptions_ << connect(&events_, &WebSocketService::eventReceived, this, &DataManager::processEvent,
                            Qt::QueuedConnection);
  // This connection and the next use the default type, so with sender and receiver on one thread
  // the slot runs inside the emit and not in a later step.
  subscriptions_ << connect(&events_, &WebSocketService::serversReceived, this, &DataManager::onServerList);
  subscriptions_ << connect(&events_, &WebSocketService::pingResultsReceived, this, &DataManager::replaceServers);
}

DataManager::~DataManager() { dispose(); }

void DataManager::dispose() {
  if (disposed_) return;
  // Set first and checked by the slots, because a queued event that was already posted can still
  // be delivered after its connection is cut. It also makes the destructor's call harmless when
  // dispose() ran before.
  disposed_ = true;
  for (const QMetaObject::Connection& subscription : std::as_const(subscriptions_)) disconnect(subscription);
  subscriptions_.clear();
  // The timer's callback holds a bare this pointer, so it must not fire once the object is gone.
  // Values still waiting in the batch are dropped with it.
  clock_.stopTimer(batchTimer_);
  batchTimer_ = 0;
  batch_ = {};
}

qint64 DataManager::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
}

QJsonArray DataManager::serversJson() const {
  QJsonArray list;
  for (const Server& server : servers_) list.append(server.toJson());
  return list;
}

// --- events ---

QString DataManager::eventKey(const QString& name, const QJsonValue& data) {
  // The key takes in status, message and server, and no other field makes a status event new.
  // Status "connected" with message "ok" and no server gives "status:connected:ok:".
  if (name == u"status" && data.isObject()) {
    const QJsonObject object = data.toObject();
    const QJsonValue server = object.value(QStringLiteral("server"));
    // The server comes as an object or as plain text. QJsonObject keeps its keys sorted, so the
    // order in which the fields were sent does not change the key.
    const QString serverText = server.isObject() ? compactJson(server.toObject()) : textOf(object, QStringLiteral("server"));
    // The three-text arg() replaces the markers in one pass, so a message that itself contains
    // "%3" is kept as it is.
    return QStringLiteral("status:%1:%2:%3")
        .arg(textOf(object, QStringLiteral("status")), textOf(object, QStringLiteral("message")), serverText);
  }
  // Every other event is one of its own.
  return name + QStringLiteral(":#") + QString::number(++eventSequence_);
}

void DataManager::processEvent(const QJsonObject& event) {
  if (disposed_) return;
  // Qt does not support exceptions that leave a slot called from the event loop, so standard
  // exceptions from the handlers end here as a log line.
  try {
    const QString name = LenientJson::text(event.value(QStringLiteral("event"))).value_or(QString());
    const QJsonValue data = event.value(QStringLiteral("data"));
    const QString key = eventKey(name, data);
    // Only the event just before is compared. Of the statuses A, A, B, A the second is dropped and
    // the last is handled again; a traffic event between two equal statuses also makes the later
    // one count.
    if (key == lastEventKey_) return;
    // Stored before the handler runs, so a status whose handling failed is not tried again when it
    // repeats directly.
    lastEventKey_ = key;

    if (name == u"traffic") {
      onTraffic(data);
    } else if (name == u"interface_info") {
      onInterfaceInfo(data);
    } else if (name == u"servers") {
      onServers(data);
    } else if (name == u"status" && data.isObject()) {
      // Gives a failed status its own log line; without this inner block it would be logged as a
      // general event failure.
      try {
        onStatus(data.toObject());
      } catch (const std::exception& error) {
        log_.error(kModule, QStringLiteral("Failed to parse connection status"), QString::fromUtf8(error.what()));
      }
    }
  } catch (const std::exception& error) {
    log_.error(kModule, QStringLiteral("Failed to process WebSocket event"), QString::fromUtf8(error.what()));
  }
}

void DataManager::onTraffic(const QJsonValue& data) {
  if (!data.isObject()) {
    log_.warning(kModule, QStringLiteral("Received invalid traffic statistics data: ") + typeName(data));
    return;
  }
  // Replaces a value still waiting in the batch, so of two traffic events within one delay
  // AppState gets the later one alone.
  batch_.traffic = TrafficStats::fromJson(data.toObject(), nowSeconds());
  schedule(kTrafficKey);
}

void DataManager::onInterfaceInfo(const QJsonValue& data) {
  if (!data.isObject()) {
    log_.error(kModule, QStringLiteral("Invalid interface_info WebSocket event data: ") + typeName(data));
    return;
  }
  batch_.interfaceInfo = InterfaceInfo::fromJson(data.toObject(), nowSeconds());
  schedule(kInterfaceKey);
}

void DataManager::onServers(const QJsonValue& data) {
  if (!data.isArray()) {
    log_.warning(kModule, QStringLiteral("Received invalid server list data: ") + typeName(data));
    return;
  }
  const QJsonArray list = data.toArray();
  QList<Server> servers;
  servers.reserve(list.size());
  for (qsizetype i = 0; i < list.size(); ++i) {
    // One entry that is not an object discards the whole list and servers_ stays as it was, so the
    // screens do not get a partial list. Lists of proper objects reach replaceServers() below,
    // which does not touch the selected server.
    if (!list[i].isObject()) {
      log_.error(kModule, QStringLiteral("Failed to parse server list: entry %1 is %2 and not an object")
                              .arg(QString::number(i), typeName(list[i])));
      return;
    }
    servers.append(Server::fromJson(list[i].toObject()));
  }
  replaceServers(servers);
}

void DataManager::onStatus(const QJsonObject& data) {
  // The name is lowered first, so "Connected" and "connected" are read alike. A missing or unknown
  // name counts as Disconnected.
  const ConnectionStatus status =
      connectionStatusFromName(textOf(data, QStringLiteral("status")).toLower()).value_or(ConnectionStatus::Disconnected);
  const QString message = LenientJson::text(data.value(QStringLiteral("message"))).value_or(QStringLiteral("Status updated"));

  std::optional<QDateTime> connectedTime;
  const QJsonValue time = data.value(QStringLiteral("connected_time"));
  if (present(time)) {
    const std::optional<qint64> seconds = LenientJson::integer(time);
    // Zero or a negative number gives an invalid QDateTime and passes silently as "no time". A
    // value that is not an integer, or is too large for QDateTime, is logged. In these cases the
    // status goes on without a time.
    const QDateTime read = seconds && *seconds > 0 ? QDateTime::fromSecsSinceEpoch(*seconds) : QDateTime();
    if (!seconds || (*seconds > 0 && !read.isValid())) {
      log_.error(kModule, QStringLiteral("Failed to parse connection time"),
                 QStringLiteral("not a time in seconds: ") + typeName(time));
    } else if (read.isValid()) {
      connectedTime = read;
    }
  }

  // The latency is applied to the server that is selected before this event; the server step after
  // it may select another one, so the order matters.
  onStatusLatency(data.value(QStringLiteral("latency_ms")));
  onStatusServer(data.value(QStringLiteral("server")), status);

  if (status == ConnectionStatus::Connected && connectedTime) {
    log_.info(kModule, QStringLiteral("First connection successful, setting connection time: ") +
                           connectedTime->toString(Qt::ISODate));
  }
  if (status == ConnectionStatus::Connected) onStatusInterface(data);
  onStatusOutcome(message, data);

  // Replaces a status still waiting, so AppState may miss a short-lived one. Its failure message
  // has been reported all the same, because onStatusOutcome() runs for each handled status and not
  // per batch.
  batch_.status = StatusUpdate{status, message, connectedTime};
  schedule(kStatusKey);
}

void DataManager::onStatusLatency(const QJsonValue& latency) {
  if (!present(latency)) return;
  const std::optional<int> value = LenientJson::smallInteger(latency);
  if (!value) {
    log_.error(kModule, QStringLiteral("Failed to parse latency info from status event"),
               QStringLiteral("not an integer: ") + typeName(latency));
    return;
  }
  // Zero and negative values are taken as no measurement and skipped without a log line.
  if (*value <= 0) return;
  const std::optional<Server>& current = state_.currentServer();
  if (!current) {
    log_.warning(kModule, QStringLiteral("Cannot update latency - no selected server"));
    return;
  }
  log_.info(kModule, QStringLiteral("Updating server latency from VPN authentication - server: %1, old_ping: %2ms, "
                                    "new_latency: %3ms")
                         .arg(current->name, QString::number(current->ping), QString::number(*value)));
  // Works on a copy: AppState gets it later through the batch, while the matching entry in
  // servers_ is replaced right away. That entry takes over the selected server's whole data, not
  // just the ping.
  Server updated = *current;
  updated.ping = *value;
  batch_.serverInfo = updated;
  schedule(kServerInfoKey);

  for (Server& entry : servers_) {
    if (entry.id == updated.id) {
      entry = updated;
      Q_EMIT serversChanged();
      return;
    }
  }
  log_.warning(kModule, QStringLiteral("Server not found in list for latency update - id: ") + updated.id);
}

void DataManager::onStatusServer(const QJsonValue& value, ConnectionStatus status) {
  if (!present(value)) return;
  if (!value.isObject()) {
    log_.error(kModule, QStringLiteral("Failed to parse server info in status event"),
               QStringLiteral("not an object: ") + typeName(value));
    return;
  }
  const Server server = Server::fromJson(value.toObject());
  log_.info(kModule, QStringLiteral("Received server info from status event: %1 (%2:%3)")
                         .arg(englishOrName(server), server.serverName, QString::number(server.serverPort)));
  // An entry without an id or a name is logged above but cannot become or refresh the selection.
  if (server.id.isEmpty() || server.name.isEmpty()) return;
  const std::optional<Server>& current = state_.currentServer();
  // A connected status decides the selection, and so does any status while nothing is selected.
  // Otherwise the server has to be the selected one: if B is selected and a disconnecting status
  // names A, B stays and A is ignored.
  if (status == ConnectionStatus::Connected || !current) {
    log_.info(kModule, QStringLiteral("Updating connected server info: %1 (current selected: %2)")
                           .arg(englishOrName(server), current ? current->name : QStringLiteral("null")));
    // Done at once and not through the batch, so the new selection is in place before the status
    // of this same event is written.
    state_.selectServer(server, ServerSelectionSource::BackendPush);
  } else if (server.id == current->id) {
    batch_.serverInfo = server;
    schedule(kServerInfoKey);
  }
}

void DataManager::onStatusInterface(const QJsonObject& data) {
  const QString quellix = QStringLiteral("quellix_ip");
  const QString zelvane = QStringLiteral("zelvane_ip");
  // Needs the interface name, the local address and at least one of the two tunnel keys.
  // contains() asks for the key alone, so a null value passes this check.
  if (!data.contains(QStringLiteral("interface_name")) || !data.contains(QStringLiteral("local_ip")) ||
      (!data.contains(quellix) && !data.contains(zelvane))) {
    return;
  }
  // quellix_ip wins unless it is absent or blank; then zelvane_ip is used, which may itself be
  // empty.
  const QString tunnel = textOf(data, quellix).trimmed().isEmpty() ? textOf(data, zelvane) : textOf(data, quellix);
  // Rebuilt under the keys of an interface_info event, so both sources go through the same
  // fromJson() and fill the same batch slot.
  const InterfaceInfo info = InterfaceInfo::fromJson(
      QJsonObject{{QStringLiteral("interface_name"), data.value(QStringLiteral("interface_name"))},
                  {QStringLiteral("local_ip"), data.value(QStringLiteral("local_ip"))},
                  {QStringLiteral("tun_ip"), tunnel}},
      nowSeconds());
  log_.info(kModule, QStringLiteral("Status event contains network interface info - interface: %1, local_ip: %2, "
                                    "quellix_ip: %3")
                         .arg(info.interfaceName.value_or(QString()), info.localIp.value_or(QString()),
                              info.tunIp.value_or(QStringLiteral("empty"))));
  batch_.interfaceInfo = info;
  schedule(kInterfaceKey);
  log_.info(kModule, QStringLiteral("Network interface info updated from status event (iOS platform)"));
}

void DataManager::onStatusOutcome(const QString& message, const QJsonObject& data) {
  const QString server = textOf(data, QStringLiteral("server_address"));
  const QString connectionFailure = QStringLiteral("connection_failure:");
  const QString reconnectionFailure = QStringLiteral("reconnection_failure:");
  // The prefixes are matched at the start of the message, so "reconnection_failure:" is not
  // mistaken for "connection_failure:" although it contains it. A message with none of the three
  // prefixes does nothing here.
  if (message.startsWith(u"reconnection_success")) {
    log_.info(kModule, QStringLiteral("VPN reconnection successful - tunnel_ip: %1, server: %2")
                           .arg(textOf(data, QStringLiteral("tunnel_ip")), server));
  } else if (message.startsWith(connectionFailure)) {
    // Cuts the prefix and the blanks around the rest: "connection_failure: timeout" leaves
    // "timeout".
    const QString error = message.mid(connectionFailure.size()).trimmed();
    log_.warning(kModule, QStringLiteral("VPN connection failed - error: %1, server: %2").arg(error, server));
    reportFailure(QStringLiteral("VPN connection failed: ") + error, 1004, QStringLiteral("connection_failure"),
                  QStringLiteral("Failed to show connection failure notification: "));
  } else if (message.startsWith(reconnectionFailure)) {
    const QString error = message.mid(reconnectionFailure.size()).trimmed();
    log_.warning(kModule, QStringLiteral("VPN reconnection failed - error: %1, server: %2").arg(error, server));
    reportFailure(QStringLiteral("VPN reconnection failed: ") + error, 1005, QStringLiteral("reconnection_failure"),
                  QStringLiteral("Failed to show reconnection failure notification: "));
  }
}

void DataManager::reportFailure(const QString& text, int code, const QString& type, const QString& notShown) {
  // Called in the middle of onStatus(), before the status is scheduled. An exception let through
  // here would keep the status itself from reaching AppState.
  try {
    errors_.handleApiError(ApiException(code, type, text), kModule);
  } catch (const std::exception& error) {
    log_.warning(kModule, notShown + QString::fromUtf8(error.what()));
  }
}

// --- server list ---

void DataManager::onServerList(const QList<Server>& servers) {
  if (disposed_) return;
  replaceServers(servers);
  const std::optional<Server>& current = state_.currentServer();
  if (!current) return;
  for (const Server& entry : servers_) {
    if (entry.id == current->id) {
      // Fresher data of the same server; who chose it stays as it was.
      state_.refreshCurrentServer(entry);
      return;
    }
  }
  log_.warning(kModule, QStringLiteral("Current server %1 not in new list, clearing selection").arg(englishOrName(*current)));
}

void DataManager::replaceServers(const QList<Server>& servers) {
  // An equal list returns without serversChanged(), so a list sent again unchanged does not make
  // the listeners rebuild.
  if (disposed_ || sameServers(servers_, servers)) return;
  servers_ = servers;
  Q_EMIT serversChanged();
}

void DataManager::reset() {
  // Just the list is emptied. The subscriptions stay, so a later list fills it again.
  servers_.clear();
  Q_EMIT serversChanged();
  log_.info(kModule, QStringLiteral("DataManager reset completed"));
}

// --- batch ---

void DataManager::schedule(const QString& key) {
  // A key keeps its first place while its value is replaced. Traffic, status and traffic again are
  // applied as the latest traffic, then the status.
  if (!batch_.order.contains(key)) batch_.order.append(key);
  // Started by the first key and not restarted by later ones, so a steady stream of events
  // still reaches the screens every 16 ms.
  if (batchTimer_ == 0) batchTimer_ = clock_.startTimer(kBatchDelay, [this] { applyBatch(); });
}

void DataManager::applyBatch() {
  // schedule() starts a timer only when it reads 0 here, so this comes before the updates: what
  // they schedule then gets a timer of its own.
  batchTimer_ = 0;
  if (applying_ || batch_.order.isEmpty()) return;
  applying_ = true;
  // Taken out first: what the updates below cause to be scheduled goes into the next batch.
  const Batch batch = std::exchange(batch_, Batch{});
  // Lowers the flag on every way out, also when an update throws. If applying_ stayed true, later
  // batches would return at the check above and not be applied.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{applying_};
  for (const QString& key : batch.order) {
    if (key == kTrafficKey) {
      // The slots are read without a check because the handlers fill a slot before they schedule
      // its key. New code that calls schedule() has to keep that order.
      state_.setTraffic(*batch.traffic);
    } else if (key == kInterfaceKey) {
      state_.updateInterfaceInfo(*batch.interfaceInfo);
    } else if (key == kStatusKey) {
      state_.updateConnectionStatus(batch.status->status, batch.status->message, batch.status->connectedTime);
    } else if (key == kServerInfoKey) {
      state_.refreshCurrentServer(*batch.serverInfo);
    }
  }
}

// --- operations ---

void DataManager::initializeData(std::function<void()> done) {
  state_.notifyChanged();
  // The steps run strictly in this order. A failed connection, server request or user info load
  // still calls next, so one failure does not keep the later steps from running.
  runSteps({
               [this](Next next) { connectEvents(std::move(next)); },
               [this](Next next) { loadServers(std::move(next)); },
               [this](Next next) { loadUserInfo({}, [next](bool) { next(); }); },
               [this](Next next) {
                 checkRoutingSettings();
                 next();
               },
           },
           0, std::move(done));
}

void DataManager::runSteps(QList<Step> steps, qsizetype index, std::function<void()> done) {
  // The index moves up by one with each finished step; with the four steps of initializeData() it
  // ends at 4, where done is called.
  if (index == steps.size()) {
    state_.notifyChanged();
    if (done) done();
    return;
  }
  // A step may answer after the manager is destroyed. The guarded pointer is then null, the chain
  // stops and done is not called.
  QPointer<DataManager> self(this);
  try {
    steps[index]([self, steps, index, done] {
      if (self) self->runSteps(steps, index + 1, done);
    });
  } catch (...) {
    // Catches what a step throws while it is being started. The remaining steps are skipped, but
    // done is still called so the caller does not wait forever.
    errors_.handleGenericError(std::current_exception(), QStringLiteral("Data initialization failed"));
    state_.notifyChanged();
    if (done) done();
  }
}

void DataManager::connectEvents(std::function<void()> next) {
  if (events_.isConnected()) {
    log_.info(kModule, QStringLiteral("WebSocket already connected"));
    state_.notifyChanged();
    // Posted to the event loop, so the next step starts after connectEvents() has returned and not
    // from inside it.
    QMetaObject::invokeMethod(this, std::move(next), Qt::QueuedConnection);
    return;
  }
  log_.info(kModule, QStringLiteral("WebSocket not connected detected, attempting to connect..."));
  events_.connect(this, [this, next = std::move(next)](bool connected) {
    if (connected) {
      log_.info(kModule, QStringLiteral("WebSocket connected successfully"));
    } else {
      log_.warning(kModule, QStringLiteral("WebSocket connection failed, will continue attempting reconnection in background"));
    }
    state_.notifyChanged();
    // Called for both outcomes, since the steps after this one do not depend on the socket being
    // connected.
    next();
  });
}

void DataManager::loadServers(std::function<void()> next) {
  api_.getServers(this, [this, next = std::move(next)](const ApiResult<QList<Server>>& result) {
    if (result.ok()) {
      // Goes through onServerList() and not straight to replaceServers(), so the selected server
      // is refreshed from the new list as well.
      onServerList(result.value());
    } else {
      errors_.handleApiError(result.error(), kModule);
    }
    next();
  });
}

void DataManager::checkRoutingSettings() {
  try {
    std::optional<QString> domain = storage_.getString(QStringLiteral("domain"));
    // An empty stored domain is treated as none, so it compares equal to a model that has no
    // domain.
    if (domain && domain->isEmpty()) domain.reset();
    const QString domainText = RoutingSettingsModel::domainLogText(domain);
    const bool sameDomain = routingModel_.currentDomain() == domain;
    const bool atDefaults = routingModel_.customRoutes().isEmpty() && routingModel_.mode() == RoutingMode::All;
    // All without routes looks the same as a model that was not loaded yet, so it is read again
    // even for the same domain. Custom with routes for the same domain is kept and the function
    // ends here.
    if (!atDefaults && sameDomain) {
      log_.info(kModule, QStringLiteral("Routing settings already loaded: domain=%1, mode=%2, customRoutes=%3")
                             .arg(domainText, RoutingSettingsModel::modeLogText(routingModel_.mode()),
                                  routingModel_.customRoutes()));
      return;
    }
    log_.info(kModule, sameDomain ? QStringLiteral("Routing settings appear to be empty, attempting to reload from storage")
                                  : QStringLiteral("Domain changed from %1 to %2, reloading routing settings")
                                        .arg(RoutingSettingsModel::domainLogText(routingModel_.currentDomain()), domainText));

    const std::unique_ptr<RoutingSettingsModel> stored = routingService_.loadRoutingSettings(domain);
    if (!stored) {
      log_.info(kModule, QStringLiteral("No saved routing settings found in storage for domain: ") + domainText);
      return;
    }
    // Asked from the server lists again instead of taken from the stored settings, whose flag may
    // be out of date.
    const bool hasIpFilter = domain && serverLists_.hasIpFilterConfig(*domain);
    routingModel_.updateSettings({.mode = stored->mode(),
                                  .customRoutes = stored->customRoutes(),
                                  .autoStart = stored->autoStart(),
                                  .hasIpFilterConfig = hasIpFilter,
                                  .currentDomain = domain});
    // Written back only when there is a domain and the fresh flag differs from the stored one. If
    // the write fails, the model keeps the new values and a warning is logged.
    if (domain && hasIpFilter != stored->hasIpFilterConfig() &&
        !routingService_.saveRoutingSettings(routingModel_, domain)) {
      log_.warning(kModule, QStringLiteral("Failed to save updated routing settings to storage: the preferences could "
                                           "not be written"));
    }
    log_.info(kModule, QStringLiteral("Routing settings updated in model: domain=%1, mode=%2, customRoutes=%3, "
                                      "hasIpFilterConfig=%4")
                           .arg(domainText, RoutingSettingsModel::modeLogText(routingModel_.mode()),
                                routingModel_.customRoutes(),
                                hasIpFilter ? QStringLiteral("true") : QStringLiteral("false")));
  } catch (const std::exception& error) {
    log_.error(kModule, QStringLiteral("Failed to check and reload routing settings"), QString::fromUtf8(error.what()));
  }
}

void DataManager::loadUserInfo(const QString& userName, std::function<void(bool)> done) {
  QPointer<DataManager> self(this);
  const bool taken = operations_.executeNonBlocking<void>(
      [self, userName](AsyncOperationManager::OperationPromise<void> promise) {
        if (!self) throw OperationCancelledException();
        // Without a user name the key is "user_info", with the name "demo" it is "user_info_demo".
        // saveUserInfo() builds its key the same way, and the two must stay alike for saved data
        // to be found.
        const QString key = userName.isEmpty() ? QStringLiteral("user_info") : QStringLiteral("user_info_") + userName;
        const std::optional<QString> stored = self->storage_.getString(key);
        if (stored) {
          QJsonParseError error{};
          const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
          // A text that cannot be parsed gives a null document, so this one check covers broken
          // JSON as well as an array.
          if (!document.isObject()) {
            throw std::runtime_error(("stored " + key + " is not a JSON object").toStdString());
          }
          self->state_.updateUserInfo(UserInfo::fromJson(document.object()));
        } else if (!userName.isEmpty()) {
          // Nothing is stored for this user, so the name alone goes to AppState. With no name
          // given the state stays as it was; both cases count as success.
          self->state_.updateUserInfo(UserInfo{userName, {}, {}});
        }
        promise.finish();
      },
      QStringLiteral("load_user_info_") + (userName.isEmpty() ? QStringLiteral("default") : userName), kOperationLimit,
      [self, done](const OperationResult<void>& result) {
        // Once the manager is gone the result is dropped and done is not called, so a caller must
        // not rely on it after that.
        if (!self) return;
        if (result.hasFailed()) self->log_.error(kModule, QStringLiteral("Failed to load user info"), causeOf(result.failure()));
        if (done) done(result.hasValue());
      });
  // When the operation is not taken, done gets its false from the event loop, after this function
  // has returned. During start-up this also keeps the chain of steps moving.
  if (!taken && done) QMetaObject::invokeMethod(this, [done] { done(false); }, Qt::QueuedConnection);
}

void DataManager::saveUserInfo(const UserInfo& info, const QString& userName, std::function<void(bool)> done) {
  QPointer<DataManager> self(this);
  const bool taken = operations_.executeNonBlocking<void>(
      [self, info, userName](AsyncOperationManager::OperationPromise<void> promise) {
        if (!self) throw OperationCancelledException();
        const QString key = userName.isEmpty() ? QStringLiteral("user_info") : QStringLiteral("user_info_") + userName;
        // The write comes first and a refusal throws, so AppState does not show user info that was
        // not stored.
        if (!self->storage_.setString(key, compactJson(info.toJson()))) {
          throw std::runtime_error(("the storage refused to write " + key).toStdString());
        }
        self->state_.updateUserInfo(info);
        self->log_.info(kModule, QStringLiteral("User info saved successfully, username: ") + userName);
        promise.finish();
      },
      QStringLiteral("save_user_info_") + userName, kOperationLimit,
      [self, done](const OperationResult<void>& result) {
        if (!self) return;
        if (result.hasFailed()) self->errors_.handleGenericError(result.failure());
        if (done) done(result.hasValue());
      });
  if (!taken && done) QMetaObject::invokeMethod(this, [done] { done(false); }, Qt::QueuedConnection);
}

void DataManager::clearAllSensitiveData(std::function<void(bool)> done) {
  QPointer<DataManager> self(this);
  const bool taken = operations_.executeNonBlocking<void>(
      [self](AsyncOperationManager::OperationPromise<void> promise) {
        if (!self) throw OperationCancelledException();
        // Everything that can go goes, also when one removal fails.
        QStringList kept;
        for (const QString& key : {QStringLiteral("remember_credentials"), QStringLiteral("user_info")}) {
          if (!self->storage_.remove(key)) kept << key;
        }
        // The password's removal answers through a callback, so the operation is finished or
        // failed in there. The names that could not be removed so far travel along in kept.
        self->storage_.removeSecureString(
            QStringLiteral("password"), self, [self, promise, kept](bool removed) mutable {
              QStringList notRemoved = kept;
              // Put in front of the others: when the password and user_info both fail, the error
              // reads "could not remove password, user_info".
              if (!removed) notRemoved.prepend(QStringLiteral("password"));
              // Emptied before the failure check, so the user info leaves AppState even when
              // something stayed in the storage.
              self->state_.updateUserInfo(UserInfo());
              if (!notRemoved.isEmpty()) {
                // One leftover is enough to fail the operation, which gives done(false) although
                // the other entries are gone.
                promise.fail(std::make_exception_ptr(
                    std::runtime_error(("could not remove " + notRemoved.join(QStringLiteral(", "))).toStdString())));
                return;
              }
              self->log_.info(kModule, QStringLiteral("All sensitive data cleared"));
              promise.finish();
            });
      },
      QStringLiteral("clear_all_sensitive_data"), kOperationLimit,
      [self, done](const OperationResult<void>& result) {
        if (!self) return;
        if (result.hasFailed()) self->log_.error(kModule, QStringLiteral("Failed to clear sensitive data"), causeOf(result.failure()));
        if (done) done(result.hasValue());
      });
  if (!taken && done) QMetaObject::invokeMethod(this, [done] { done(false); }, Qt::QueuedConnection);
}

}  // namespace zelvane::client
