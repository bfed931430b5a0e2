/*
 * Builds the client's update configuration from its endpoints, tests whether a configuration's
 * server address is usable, and writes a configuration out as JSON.
 */
#include "services/update/update_config.h"

#include "services/cloud/cloud_endpoints.h"

namespace zelvane::client {

UpdateConfig UpdateConfig::forClient(const CloudEndpoints& endpoints) {
  // Fields not assigned below keep the header's defaults, such as a checkInterval of 3,600,000 ms.
  UpdateConfig config;
  config.serverUrl = endpoints.updateSecondary;
  config.enableAutoCheck = false;
  config.checkOnStartup = false;
  return config;
}

bool UpdateConfig::isValid() const {
  // The prefix test accepts both "http" and "https"; a default-constructed configuration fails
  // because an empty QUrl is not valid.
  return serverUrl.isValid() && serverUrl.scheme().startsWith(QLatin1String("http"));
}

QJsonObject UpdateConfig::toJson() const {
  QJsonObject json{
      {QStringLiteral("serverUrl"), serverUrl.toString()},
      {QStringLiteral("checkInterval"), static_cast<double>(checkInterval.count())},
      {QStringLiteral("autoDownload"), autoDownload},
      {QStringLiteral("wifiOnly"), wifiOnly},
      {QStringLiteral("maxRetries"), maxRetries},
      {QStringLiteral("timeout"), static_cast<double>(timeout.count())},
      {QStringLiteral("skipRemindHours"), skipRemindHours},
      {QStringLiteral("enableAutoCheck"), enableAutoCheck},
      {QStringLiteral("checkOnConnect"), checkOnConnect},
      {QStringLiteral("checkOnStartup"), checkOnStartup},
      {QStringLiteral("startupCheckDelay"), startupCheckDelay},
      {QStringLiteral("enableNotifications"), enableNotifications},
      {QStringLiteral("downloadConcurrency"), downloadConcurrency},
      {QStringLiteral("downloadBufferSize"), downloadBufferSize},
  };
  // An unset directory leaves the key out altogether instead of writing null.
  if (downloadDirectory) json.insert(QStringLiteral("downloadDirectory"), *downloadDirectory);
  return json;
}

}  // namespace zelvane::client
