/*
 * Runs each update check as a chain of callbacks around one shared Run, so the client keeps no
 * state per check and several checks may overlap. check() builds the body once and hands the Run
 * to attempt(), which sends it and is entered again, from the retry timer or straight from the
 * answer, until an answer is accepted or the endpoints run out. The HTTP callback and the timer
 * keep the Run alive between those steps.
 */
#include "services/update/update_server_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "core/platform_service_factory.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("UpdateService");
const QString kPath = QStringLiteral("/update/check");

// Failure::None gets here when the request itself went through but its status was not 2xx, so the
// text carries the status: 503 gives "Update server error: HTTP status 503".
QString failureText(const CloudResponse& response) {
  switch (response.failure) {
    case CloudResponse::Failure::Timeout: return QStringLiteral("Update server timeout: ") + response.errorText;
    case CloudResponse::Failure::Network: return QStringLiteral("Update server connection error: ") + response.errorText;
    case CloudResponse::Failure::None:
      return QStringLiteral("Update server error: HTTP status %1").arg(response.status);
    default: return QStringLiteral("Update service error: ") + response.errorText;
  }
}

}  // namespace

// `endpoint` is an index into endpoints_; `attempt` counts the failed attempts at that endpoint
// only.
struct UpdateServerClient::Run {
  QPointer<QObject> context;
  Done done;
  QByteArray body;
  int endpoint = 0;
  int attempt = 0;
  QString lastError;
};

UpdateServerClient::UpdateServerClient(CloudHttpClient& http, const ApiSecurityService& security, Clock& clock, Log& log,
                                       QList<QUrl> endpoints, std::chrono::milliseconds timeout)
    : http_(http), security_(security), clock_(clock), log_(log), endpoints_(std::move(endpoints)), timeout_(timeout) {}

QByteArray UpdateServerClient::requestBody(const QString& clientVersion, const QString& domain) {
  const QJsonObject body{{QStringLiteral("type"), PlatformServiceFactory::platformTypeForApi()},
                         {QStringLiteral("version"), clientVersion},
                         {QStringLiteral("domain"), domain}};
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void UpdateServerClient::check(const QString& clientVersion, const QString& domain, QObject* context, Done done) {
  auto run = std::make_shared<Run>();
  run->context = context;
  run->done = std::move(done);
  run->body = requestBody(clientVersion, domain);
  run->lastError = QStringLiteral("Update service error: no update endpoint configured");
  if (endpoints_.isEmpty()) {
    // The zero timer keeps `done` from running inside check(); the context may be destroyed before
    // it fires, hence the test.
    clock_.startTimer(std::chrono::milliseconds::zero(), [run] {
      if (run->context) run->done(run->lastError);
    });
    return;
  }
  attempt(std::move(run));
}

void UpdateServerClient::attempt(std::shared_ptr<Run> run) {
  // A null `context` stops here too: nothing is sent and `done` never runs.
  if (!run->context) return;
  CloudRequest request;
  request.method = CloudRequest::Method::Post;
  // The path is joined as text, so an endpoint ending in "/" would give "//update/check".
  request.url = QUrl(endpoints_.at(run->endpoint).toString() + kPath);
  request.body = run->body;
  request.headers = {{"Content-Type", "application/json"}};
  // Computed over the very bytes and path being sent; changing either afterwards would break the
  // match.
  request.headers += security_.buildAuthHeaders(run->body, kPath);
  request.timeout = timeout_;
  request.maxBodyBytes = kMaxAnswerBytes;
  const Clock::TimePoint started = clock_.now();
  const QString target = request.url.toDisplayString();
  const int attemptNumber = run->attempt + 1;
  log_.info(kModule, QStringLiteral("Update check attempt %1 of %2 to %3").arg(attemptNumber).arg(kAttemptsPerEndpoint).arg(target));

  http_.send(request, run->context, [this, run, started, target, attemptNumber](CloudResponse response) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - started).count();
    if (response.answered() && response.status >= 200 && response.status <= 299) {
      log_.info(kModule, QStringLiteral("Update check attempt %1 to %2 answered %3 in %4 ms")
                             .arg(attemptNumber).arg(target).arg(response.status).arg(took));
      // The QByteArray alternative marks success, even when the body is empty; a QString marks
      // failure.
      return run->done(std::move(response.body));
    }
    run->lastError = failureText(response);
    log_.warning(kModule, QStringLiteral("Update check attempt %1 to %2 failed in %3 ms: %4")
                              .arg(attemptNumber).arg(target).arg(took).arg(run->lastError));
    // With two endpoints that both fail: the count goes to 1, pause, then to 2, reset, and
    // endpoint 1 is tried at once without a pause. After its second failure the index reaches 2
    // and the last text is delivered: four requests, two pauses.
    if (++run->attempt < kAttemptsPerEndpoint) {
      clock_.startTimer(kRetryPause, [this, run] {
        if (run->context) attempt(run);  // the context goes with this client
      });
      return;
    }
    run->attempt = 0;
    if (++run->endpoint < endpoints_.size()) return attempt(run);
    run->done(run->lastError);
  });
}

}  // namespace zelvane::client
