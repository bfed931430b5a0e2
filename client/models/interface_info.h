#pragma once

// The tunnel's network interface as the backend's connect answer ("interface_info") and its
// "/api/interface" answer give it.

#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace zelvane::client {

struct InterfaceInfo {
  std::optional<QString> interfaceName;
  std::optional<QString> localIp;
  std::optional<QString> tunIp;
  qint64 timestamp = 0;  // seconds since the epoch

  // Texts trimmed, empty ones none. The timestamp from an integer or integer text; missing (the
  // backend sends none) or unreadable: `nowSeconds`.
  static InterfaceInfo fromJson(const QJsonObject& json, qint64 nowSeconds = QDateTime::currentSecsSinceEpoch());
  static InterfaceInfo empty(qint64 nowSeconds = QDateTime::currentSecsSinceEpoch());
  // "interface_name", "local_ip", "tun_ip" (null when none), "timestamp".
  QJsonObject toJson() const;

  // Whether any of the local IP, the tunnel IP and the interface name is known ("unknown" is not).
  bool isValid() const;

  bool operator==(const InterfaceInfo&) const = default;
};

}  // namespace zelvane::client
