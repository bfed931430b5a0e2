/*
 * Presents the application state as texts and colours for the statistics page. No value is copied:
 * each getter reads the state when the view asks. One forwarded signal serves all the properties,
 * so a change of any value makes the view read all of them again.
 */
#include "statistics_model.h"

#include "traffic_format.h"

namespace zelvane::client {

QString StatisticsModel::statusText(ConnectionStatus status, bool english) {
  switch (status) {
    case ConnectionStatus::Disconnected:
      return english ? QStringLiteral("Not Connected") : QStringLiteral("未连接");
    case ConnectionStatus::Connecting:
      return english ? QStringLiteral("Connecting...") : QStringLiteral("连接中...");
    case ConnectionStatus::Connected:
      return english ? QStringLiteral("Connected") : QStringLiteral("已连接");
    case ConnectionStatus::Disconnecting:
      return english ? QStringLiteral("Disconnecting...") : QStringLiteral("断开中...");
    case ConnectionStatus::Error:
      return english ? QStringLiteral("Connection failed") : QStringLiteral("连接失败");
  }
  return {};
}

QColor StatisticsModel::statusColor(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connected:
      return QColor(QStringLiteral("#33DB87"));
    case ConnectionStatus::Error:
      return QColor(QStringLiteral("#EF4444"));
    // Disconnected, Connecting and Disconnecting share this colour, as would a status added later
    // without a case of its own.
    default:
      return QColor(QStringLiteral("#05683E"));
  }
}

StatisticsModel::StatisticsModel(const AppState& state, std::function<bool()> isEnglish, QObject* parent)
    : QObject(parent), state_(state), isEnglish_(std::move(isEnglish)) {
  // Signal connected to signal, so no slot is needed; Qt drops the connection when either object
  // is destroyed.
  connect(&state, &AppState::changed, this, &StatisticsModel::changed);
}

// The empty test comes first because calling an empty std::function throws.
QString StatisticsModel::statusText() const { return statusText(state_.status(), !isEnglish_ || isEnglish_()); }

// A double holds whole byte counts exactly up to 2^53, about 9 petabytes.
QString StatisticsModel::upload() const { return TrafficFormat::bytes(static_cast<double>(state_.totalUpload())); }

QString StatisticsModel::download() const { return TrafficFormat::bytes(static_cast<double>(state_.totalDownload())); }

}  // namespace zelvane::client
