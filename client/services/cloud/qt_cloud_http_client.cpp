/*
 * Sends requests through QNetworkAccessManager and turns each reply into one CloudResponse.
 * pending_ holds the state of every running reply, keyed by its pointer. The time limit and the
 * size checks set a flag there and abort the reply, which leads to finish like a normal end does.
 * finish removes the entry, reads the flags and calls `done` if the context still lives.
 */
#include "services/cloud/qt_cloud_http_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

#include "services/cloud/cloud_tls.h"

namespace zelvane::client {
namespace {

CloudResponse failure(CloudResponse::Failure kind, QString text) {
  CloudResponse response;
  response.failure = kind;
  response.errorText = std::move(text);
  return response;
}

// Failures of the connection itself (refused, reset, TLS, proxy, ...), as opposed to an HTTP
// status, which is an answer like any other.
bool isTransportError(QNetworkReply::NetworkError error) {
  // Relies on the numbering of Qt's error codes: connection and proxy errors lie between NoError
  // (0) and ContentAccessDenied (201). A 404 is reported as ContentNotFoundError (203) and so is
  // no transport error.
  return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

}  // namespace

QtCloudHttpClient::QtCloudHttpClient(Clock& clock, const QList<QSslCertificate>& extraRoots, QObject* parent)
    : QObject(parent), clock_(clock), tls_(cloudTlsConfiguration(extraRoots)) {}

QtCloudHttpClient::~QtCloudHttpClient() {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    clock_.stopTimer(it->timer);
    // Disconnecting comes before abort, which emits finished at once: finish would otherwise erase
    // from pending_ during this loop and call `done`.
    QObject::disconnect(it.key(), nullptr, this, nullptr);
    it.key()->abort();
  }
  pending_.clear();
}

void QtCloudHttpClient::send(const CloudRequest& request, QObject* context, Done done) {
  if (request.url.scheme() != QLatin1String("https")) {
    const CloudResponse refused = failure(CloudResponse::Failure::InsecureUrl,
                                          QStringLiteral("not an https URL: %1").arg(request.url.toDisplayString()));
    // Queued, so that `done` does not run inside send; Qt drops the call if the context is
    // destroyed first.
    QMetaObject::invokeMethod(
        context, [done = std::move(done), refused] { done(refused); }, Qt::QueuedConnection);
    return;
  }

  QNetworkRequest outgoing(request.url);
  outgoing.setSslConfiguration(tls_);
  outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // setRawHeader replaces an earlier value, so a name listed twice is sent with its last value.
  for (const auto& [name, value] : request.headers) outgoing.setRawHeader(name, value);

  QNetworkReply* reply = request.method == CloudRequest::Method::Post ? network_.post(outgoing, request.body)
                                                                      : network_.get(outgoing);
  Pending& pending = pending_[reply];
  pending.context = context;
  pending.done = std::move(done);
  pending.maxBodyBytes = request.maxBodyBytes;
  pending.timeout = request.timeout;
  pending.timer = clock_.startTimer(request.timeout, [this, reply] {
    // The entry is looked up again instead of captured, since it may have moved within the hash or
    // be gone by now.
    const auto it = pending_.find(reply);
    if (it == pending_.end()) return;
    it->timer = 0;
    // Must be set before abort, which runs finish at once; finish would otherwise report a network
    // error.
    it->timedOut = true;
    reply->abort();
  });

  // Nobody waits for the answer any more: stop the transfer.
  QObject::connect(context, &QObject::destroyed, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { checkAnnouncedSize(reply); });
  QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readBody(reply); });
  QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void QtCloudHttpClient::checkAnnouncedSize(QNetworkReply* reply) {
  const auto it = pending_.find(reply);
  if (it == pending_.end() || it->tooLarge) return;
  bool known = false;
  // An answer without a usable Content-Length leaves `known` false and is limited by readBody
  // alone. A length equal to the cap is accepted.
  const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
  if (known && announced > it->maxBodyBytes) {
    it->tooLarge = true;
    reply->abort();
  }
}

void QtCloudHttpClient::readBody(QNetworkReply* reply) {
  const auto it = pending_.find(reply);
  if (it == pending_.end() || it->tooLarge || it->timedOut || !reply->isOpen()) return;
  // Asks for one byte more than the cap allows, which is enough to notice an excess without
  // storing it all. With a cap of 1000 and 900 bytes held, at most 101 are read; reaching 1001
  // means too large.
  it->body += reply->read(it->maxBodyBytes + 1 - it->body.size());
  if (it->body.size() > it->maxBodyBytes) {
    it->tooLarge = true;
    it->body.clear();
    // abort can run finish and erase the entry, so `it` must not be used after this line.
    reply->abort();
  }
}

void QtCloudHttpClient::finish(QNetworkReply* reply) {
  // Collects what arrived since the last readyRead. It may itself abort the reply and so enter
  // finish again, which is why the entry is searched for only afterwards.
  readBody(reply);
  const auto it = pending_.find(reply);
  if (it == pending_.end()) return;
  Pending pending = std::move(*it);
  // The entry is moved out and erased before `done` runs, because `done` may call send and so
  // change pending_.
  pending_.erase(it);
  clock_.stopTimer(pending.timer);
  QObject::disconnect(reply, nullptr, this, nullptr);
  // This runs inside a signal of the reply, so the reply cannot be deleted directly.
  reply->deleteLater();

  CloudResponse response;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // The flags are tested before the reply's error, since abort leaves OperationCanceledError,
  // which isTransportError would accept as a network failure.
  if (pending.timedOut) {
    response = failure(CloudResponse::Failure::Timeout,
                       QStringLiteral("no answer within %1 ms").arg(pending.timeout.count()));
  } else if (pending.tooLarge) {
    response = failure(CloudResponse::Failure::TooLarge,
                       QStringLiteral("answer longer than %1 bytes").arg(pending.maxBodyBytes));
  } else if (isTransportError(reply->error()) || !status.isValid()) {
    response = failure(CloudResponse::Failure::Network, reply->errorString());
  } else {
    response.status = status.toInt();
    response.body = std::move(pending.body);
  }
  // QObject clears its QPointers before it emits destroyed, so when that signal caused the abort,
  // context is already null here.
  if (pending.context) pending.done(std::move(response));
}

}  // namespace zelvane::client
