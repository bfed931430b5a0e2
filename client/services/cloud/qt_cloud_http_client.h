#pragma once

// The application's CloudHttpClient: QNetworkAccessManager over TLS with the peer's certificate
// always verified against the system's roots plus `extraRoots` (a test cloud's CA). Redirects are
// never followed: a 3xx is handed back as the answer it is, so a request can never be led to a
// plain-http or other URL. The time limit is a timer on the injected clock that aborts the reply;
// the size cap is checked against Content-Length as soon as the headers arrive and against every
// byte received. Requests still pending when the client is destroyed are aborted and their `done`
// is never called.

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include "core/clock.h"
#include "services/cloud/cloud_http_client.h"

class QNetworkReply;
class QSslCertificate;

namespace zelvane::client {

class QtCloudHttpClient final : public QObject, public CloudHttpClient {
  Q_OBJECT

 public:
  explicit QtCloudHttpClient(Clock& clock, const QList<QSslCertificate>& extraRoots = {}, QObject* parent = nullptr);
  ~QtCloudHttpClient() override;

  // `context` must not be null.
  void send(const CloudRequest& request, QObject* context, Done done) override;

 private:
  struct Pending {
    QPointer<QObject> context;
    Done done;
    Clock::TimerId timer = 0;
    qint64 maxBodyBytes = 0;
    std::chrono::milliseconds timeout{0};
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
  };

  void checkAnnouncedSize(QNetworkReply* reply);
  void readBody(QNetworkReply* reply);
  void finish(QNetworkReply* reply);

  Clock& clock_;
  QNetworkAccessManager network_;
  QSslConfiguration tls_;
  QHash<QNetworkReply*, Pending> pending_;
};

}  // namespace zelvane::client
