#pragma once

// How an update service is set up. Most fields are only written (the configuration's JSON form);
// the service acts on serverUrl (validity), checkInterval, timeout, enableAutoCheck and
// checkOnStartup. The client runs with the defaults except that neither the periodic nor the
// start-up check runs: every check is asked for by the update manager.

#include <chrono>
#include <optional>

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace zelvane::client {

struct CloudEndpoints;

struct UpdateConfig {
  QUrl serverUrl;
  std::chrono::milliseconds checkInterval{3'600'000};
  bool autoDownload = true;
  bool wifiOnly = false;
  int maxRetries = 3;
  std::chrono::milliseconds timeout{600'000};  // each request's connect, send and receive limit
  int skipRemindHours = 1;
  std::optional<QString> downloadDirectory;
  bool enableAutoCheck = true;
  bool checkOnConnect = true;
  bool checkOnStartup = true;
  int startupCheckDelay = 5;  // seconds
  bool enableNotifications = true;
  int downloadConcurrency = 1;
  int downloadBufferSize = 8192;

  // The client's configuration: serverUrl the secondary update endpoint, no periodic and no
  // start-up check.
  static UpdateConfig forClient(const CloudEndpoints& endpoints);

  // serverUrl parses with a scheme that begins with "http".
  bool isValid() const;
  // Every field under its name; durations in milliseconds.
  QJsonObject toJson() const;
};

}  // namespace zelvane::client
