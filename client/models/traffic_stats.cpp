/*
 * Converts the tunnel's traffic figures from and to JSON, reading each value separately so that
 * one bad figure does not lose the rest.
 */
#include "models/traffic_stats.h"

#include "models/lenient_json.h"

namespace zelvane::client {

TrafficStats TrafficStats::fromJson(const QJsonObject& json, qint64 nowSeconds) {
  // 1536.7 gives 1536 and the text "1536" gives 1536, but the text "1536.7" gives 0.
  const auto figure = [&json](const char* key) {
    return LenientJson::truncated(json.value(QLatin1String(key))).value_or(0);
  };
  // Filled by position, so this order must match the struct's fields.
  return TrafficStats{
      figure("upload_speed"),
      figure("download_speed"),
      figure("total_upload"),
      figure("total_download"),
      LenientJson::integer(json.value(QLatin1String("timestamp"))).value_or(nowSeconds),
  };
}

TrafficStats TrafficStats::empty(qint64 nowSeconds) { return TrafficStats{0, 0, 0, 0, nowSeconds}; }

QJsonObject TrafficStats::toJson() const {
  return QJsonObject{
      {QStringLiteral("upload_speed"), uploadSpeed}, {QStringLiteral("download_speed"), downloadSpeed},
      {QStringLiteral("total_upload"), totalUpload}, {QStringLiteral("total_download"), totalDownload},
      {QStringLiteral("timestamp"), timestamp},
  };
}

}  // namespace zelvane::client
