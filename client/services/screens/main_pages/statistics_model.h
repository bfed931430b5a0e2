#pragma once

// The statistics page: the connection state with its colour, the tunnel's interface and the
// traffic totals, read from AppState and re-read on each of its changes (AppState also signals a
// change of the interface language). UI thread only.

#include <functional>

#include <QColor>
#include <QObject>
#include <QString>

#include "core/app_state.h"
#include "models/connection_status.h"

namespace zelvane::client {

class StatisticsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
  // Empty when not known.
  Q_PROPERTY(QString interfaceName READ interfaceName NOTIFY changed)
  Q_PROPERTY(QString upload READ upload NOTIFY changed)
  Q_PROPERTY(QString download READ download NOTIFY changed)
  Q_PROPERTY(QString localIp READ localIp NOTIFY changed)
  Q_PROPERTY(QString cloudIp READ cloudIp NOTIFY changed)

 public:
  static QString statusText(ConnectionStatus status, bool english);
  static QColor statusColor(ConnectionStatus status);

  // `state` outlives the model; `isEnglish` picks the state texts (none: English).
  explicit StatisticsModel(const AppState& state, std::function<bool()> isEnglish = {}, QObject* parent = nullptr);

  QString statusText() const;
  QColor statusColor() const { return statusColor(state_.status()); }
  QString interfaceName() const { return state_.interfaceName(); }
  QString upload() const;
  QString download() const;
  QString localIp() const { return state_.localIp(); }
  QString cloudIp() const { return state_.tunnelIp(); }

 Q_SIGNALS:
  void changed();

 private:
  const AppState& state_;
  std::function<bool()> isEnglish_;
};

}  // namespace zelvane::client
