#pragma once

// The tunnel's traffic figures of the backend's "traffic" event.

#include <QDateTime>
#include <QJsonObject>
#include <QtGlobal>

namespace zelvane::client {

struct TrafficStats {
  qint64 uploadSpeed = 0;    // bytes per second
  qint64 downloadSpeed = 0;  // bytes per second
  qint64 totalUpload = 0;    // bytes
  qint64 totalDownload = 0;  // bytes
  qint64 timestamp = 0;      // seconds since the epoch

  // Figures from integers, integer text or real numbers (cut); anything else 0. The timestamp
  // from an integer or integer text; missing or unreadable: `nowSeconds`.
  static TrafficStats fromJson(const QJsonObject& json, qint64 nowSeconds = QDateTime::currentSecsSinceEpoch());
  static TrafficStats empty(qint64 nowSeconds = QDateTime::currentSecsSinceEpoch());
  // "upload_speed", "download_speed", "total_upload", "total_download", "timestamp".
  QJsonObject toJson() const;

  bool operator==(const TrafficStats&) const = default;
};

}  // namespace zelvane::client
