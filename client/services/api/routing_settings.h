#pragma once

// How the tunnel routes, as POST /api/settings/routing takes it: everything through the tunnel,
// the organisation's IP filter, or the user's own routes.

#include <QString>

namespace zelvane::client {

enum class RoutingMode { All, IpFilter, Custom };

struct RoutingSettings {
  RoutingMode mode = RoutingMode::All;
  QString customRoutes;  // the user's routes text, sent as it is
};

// "all", "ipfilter", "custom": the backend's own words (it refuses any other spelling).
inline QString routingModeName(RoutingMode mode) {
  switch (mode) {
    case RoutingMode::IpFilter: return QStringLiteral("ipfilter");
    case RoutingMode::Custom: return QStringLiteral("custom");
    case RoutingMode::All: break;
  }
  return QStringLiteral("all");
}

}  // namespace zelvane::client
