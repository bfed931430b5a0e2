#pragma once

// The request to the update service with its failover: POST endpoint + "/update/check" with
// {"type", "version", "domain"} and the signature headers for "/update/check", each endpoint in
// order up to two attempts, 500 ms apart (on the clock). The first 2xx answer wins; when every
// attempt failed, the last failure's text ("Update server timeout: ", "Update server connection
// error: ", "Update server error: ", "Update service error: " + the reason). Each attempt and its
// duration are logged under "UpdateService". Used on the UI thread; `done` runs once from the
// event loop, not when `context` is gone first.

#include <chrono>
#include <functional>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "core/clock.h"
#include "core/log.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_http_client.h"

namespace zelvane::client {

class UpdateServerClient {
 public:
  // The answer's body, or the failure's text.
  using Result = std::variant<QByteArray, QString>;
  using Done = std::function<void(Result)>;

  static constexpr int kAttemptsPerEndpoint = 2;
  static constexpr std::chrono::milliseconds kRetryPause{500};
  static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

  // `endpoints`: the base URLs, main first.
  UpdateServerClient(CloudHttpClient& http, const ApiSecurityService& security, Clock& clock, Log& log,
                     QList<QUrl> endpoints, std::chrono::milliseconds timeout);

  void check(const QString& clientVersion, const QString& domain, QObject* context, Done done);

  // The request body; `type` is the product's platform as the update service names it.
  static QByteArray requestBody(const QString& clientVersion, const QString& domain);

 private:
  struct Run;
  void attempt(std::shared_ptr<Run> run);

  CloudHttpClient& http_;
  const ApiSecurityService& security_;
  Clock& clock_;
  Log& log_;
  QList<QUrl> endpoints_;
  std::chrono::milliseconds timeout_;
};

}  // namespace zelvane::client
