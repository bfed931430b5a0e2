#pragma once

// How the UI talks to the organisation's cloud: one HTTPS request, one answer or one failure.
// Only https URLs are fetched, certificates are always verified, every answer is capped in size
// and every request has a time limit. Used on the UI thread; `done` is called exactly once, on
// the UI thread and never inside `send`, unless `context` is destroyed first.

#include <chrono>
#include <functional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace zelvane::client {

struct CloudRequest {
  enum class Method { Get, Post };

  Method method = Method::Get;
  QUrl url;
  QByteArray body;  // sent with POST only
  QList<std::pair<QByteArray, QByteArray>> headers;
  std::chrono::milliseconds timeout{15'000};
  qint64 maxBodyBytes = 4 * 1024 * 1024;
};

struct CloudResponse {
  enum class Failure {
    None,         // an answer arrived: `status` and `body` hold it, whatever the status
    InsecureUrl,  // not an https URL: nothing was sent
    Timeout,      // no complete answer within the request's time limit
    TooLarge,     // the answer's body passed `maxBodyBytes` (announced or received)
    Network,      // connection, name lookup or TLS (certificate) failure
  };

  Failure failure = Failure::None;
  QString errorText;  // says what failed, for logs and error messages; empty on an answer
  int status = 0;
  QByteArray body;

  bool answered() const { return failure == Failure::None; }
};

class CloudHttpClient {
 public:
  using Done = std::function<void(CloudResponse)>;

  virtual ~CloudHttpClient() = default;

  virtual void send(const CloudRequest& request, QObject* context, Done done) = 0;
};

}  // namespace zelvane::client
