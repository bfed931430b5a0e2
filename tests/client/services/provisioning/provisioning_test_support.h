/*
 * Lets a test drive the real provisioning services against a table of prepared answers and real
 * files. The test registers documents by URL, starts a call with the callback from Awaited, and
 * runs the event loop until the result is there. The cloud queues its replies, so a callback never
 * runs inside send and a test that doesn't wait sees no result. Installation builds the services
 * over one store, clock, log and folder, so what one call saves is there for the next call in the
 * same test.
 */
#pragma once

// What the provisioning suites share: a scripted cloud (answers by URL, every request kept, the
// real client's refusals of non-https URLs and of answers above the request's cap), and one
// installation on a temporary folder (application support with its "configs", documents with
// its "logos") with the configuration files, branding and preferences over it.

#include <memory>
#include <optional>

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include "core/logo_manager.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_http_client.h"
#include "services/config/device_salt_manager.h"
#include "services/platform/fake/fixed_storage_locations.h"
#include "services/provisioning/branding_service.h"
#include "services/provisioning/config_file_manager.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

namespace zelvane::client::testing {

class ScriptedCloud final : public CloudHttpClient {
 public:
  void send(const CloudRequest& request, QObject* context, Done done) override {
    // The request is recorded before any check, so refused and unknown URLs are counted as well.
    sent.append(request);
    CloudResponse response;
    if (request.url.scheme() != QLatin1String("https")) {
      response.failure = CloudResponse::Failure::InsecureUrl;
      response.errorText = QStringLiteral("only https URLs are fetched");
    } else if (const auto found = answers.constFind(request.url.toString()); found != answers.cend()) {
      response = *found;
      // The cap is inclusive: a body of exactly maxBodyBytes passes, and one byte more replaces
      // the whole answer, status included.
      if (response.body.size() > request.maxBodyBytes) {
        response = CloudResponse{CloudResponse::Failure::TooLarge, QStringLiteral("answer larger than the cap"), 0, {}};
      }
    } else {
      // An address without a prepared answer is an ordinary 404, not a transport failure, so a
      // forgotten answer shows up as an HTTP error.
      response.status = 404;
      response.body = "not found";
    }
    // The lambda holds copies of done and the response, because both locals are gone when the
    // event loop runs it. If context is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(context, [done, response] { done(response); }, Qt::QueuedConnection);
  }

  // A second answer for the same URL replaces the first, which lets a test change the cloud
  // between two calls.
  void answer(const QString& url, int status, const QByteArray& body) { answers.insert(url, {{}, {}, status, body}); }
  void answer(const QString& url, const QJsonObject& body) { answer(url, 200, QJsonDocument(body).toJson()); }
  void fail(const QString& url, CloudResponse::Failure failure) {
    answers.insert(url, {failure, QStringLiteral("scripted failure"), 0, {}});
  }
  QList<CloudRequest> sentTo(const QString& url) const {
    QList<CloudRequest> found;
    for (const CloudRequest& request : sent) {
      if (request.url.toString() == url) found.append(request);
    }
    return found;
  }

  // The key must equal the request URL's text exactly; a different query or trailing slash finds
  // nothing.
  QHash<QString, CloudResponse> answers;
  QList<CloudRequest> sent;
};

inline const QString kDomain = QStringLiteral("corp.example");
inline const QString kAppId = QStringLiteral("org-app-7");
inline const QString kSaasUrl = QStringLiteral("https://cloud.test/saas/corp");
inline const QString kServerListUrl = QStringLiteral("https://cloud.test/serverlist/corp.json");
inline const QString kIpFilterUrl = QStringLiteral("https://cloud.test/ipfilter/corp");
inline const QString kBrandingUrl = QStringLiteral("https://cloud.test/branding/corp");

// With both flags false, "url" is still present as an empty object.
inline QJsonObject provisioningObject(bool ipFilter = true, bool branding = true) {
  QJsonObject urls;
  if (ipFilter) urls.insert(QStringLiteral("ipfilter"), kIpFilterUrl);
  if (branding) urls.insert(QStringLiteral("branding"), kBrandingUrl);
  return {{"app_id", kAppId}, {"url", urls}};
}

// Numbering starts at 1, so the second server is gw2.corp.example on port 8002. With servers at 0
// the list is present but empty.
inline QJsonObject serverListDocument(const QString& version, int servers = 2) {
  QJsonArray list;
  for (int i = 1; i <= servers; ++i) {
    list.append(QJsonObject{{"id", i}, {"isauto", true}, {"name", QStringLiteral("Node %1").arg(i)},
                            {"name_en", QStringLiteral("Node %1").arg(i)},
                            {"serverName", QStringLiteral("gw%1.corp.example").arg(i)}, {"serverPort", 8000 + i}});
  }
  return {{"version", version}, {"serverlist", list}};
}

inline QJsonObject ipFilterDocument(const QString& version) {
  return {{"version", version},
          {"updated", true},
          {"inclusive", QJsonArray{"198.18.0.0/15", "203.0.113.0/24"}},
          {"exclusive", QJsonArray{"198.51.100.0/24"}}};
}

// Holds the outcome of one asynchronous call. The callback stores through this, so the object must
// stay alive and in place until the callback has run.
template <typename T>
struct Awaited {
  // Empty means that no answer has come yet, which keeps waiting apart from failure.
  std::optional<ApiResult<T>> result;
  ApiDone<T> done() {
    return [this](ApiResult<T> value) { result = std::move(value); };
  }
  // Processes events while it waits, which the queued replies need in order to arrive. It returns
  // false when Qt's default timeout passes first.
  bool wait() { return QTest::qWaitFor([this] { return result.has_value(); }); }
  // The text is empty for success and also when there is no result, so check wait() before relying
  // on it.
  QString error() const { return result && !result->ok() ? result->error().message() : QString(); }
};

// Members are built in the order they are declared at the end, not in that of the initializer
// list. The folder comes first because the locations and the salts take their paths from it, and
// the services come after the cloud, store, clock and log they use. Declare a new member before
// those that need it.
struct Installation {
  Installation()
      : locations(root.path() + QStringLiteral("/support"), QString(), root.path() + QStringLiteral("/documents")),
        security(clock, [] { return QByteArray(16, '\x5a'); }),
        salts(log, root.path() + QStringLiteral("/support/configs")),
        files(cloud, security, storage, salts, locations, log),
        branding(cloud, security, storage, logos, locations, log) {}

  // Runs one download to its end.
  ApiResult<bool> download(const QString& type, const QString& url, const std::optional<QJsonObject>& provisioning,
                           const QString& domain = kDomain) {
    Awaited<bool> outcome;
    files.downloadAndSaveConfig(domain, type, url, provisioning, &context, outcome.done());
    // A timeout becomes a failure of type "test", so it can't be mistaken for an error from the
    // service.
    if (!outcome.wait()) return ApiResult<bool>::failure(ApiException(0, "test", "no outcome"));
    return *outcome.result;
  }

  // Every file under the installation's folders with its content, to see what changed.
  QHash<QString, QByteArray> snapshot() const {
    // Keys are full paths, so only snapshots of the same installation can be compared. A file that
    // can't be opened is left out.
    QHash<QString, QByteArray> found;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly)) found.insert(file.fileName(), file.readAll());
    }
    return found;
  }
  // This must stay the same folder that the constructor hands to the salts.
  QString configPath(const QString& name) const { return root.path() + QStringLiteral("/support/configs/") + name; }

  QTemporaryDir root;
  QObject context;
  ScriptedCloud cloud;
  MemoryStorage storage;
  RecordingLog log;
  ManualClock clock;
  fake::FixedStorageLocations locations;
  ApiSecurityService security;
  DeviceSaltManager salts;
  ConfigFileManager files;
  LogoManager logos;
  BrandingService branding;
};

}  // namespace zelvane::client::testing
