/*
 * Sends small loopback requests and reduces each outcome to one LocalApiAnswer. get() and post()
 * build the request and pass the reply to watch(), which ties it to a time limit and to the life
 * of the caller's context. Whichever of finish, time limit or context destruction comes first
 * settles the request.
 */
#include "services/backend/local_api_requests.h"

#include <memory>

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace zelvane::client {

LocalApiRequests::LocalApiRequests(Clock& clock, quint16 port, QObject* parent)
    : QObject(parent), clock_(clock), port_(port) {
  network_.setProxy(QNetworkProxy::NoProxy);
}

QNetworkRequest LocalApiRequests::request(const QString& path) const {
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api%2").arg(port_).arg(path)));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader("Accept", "application/json");
  // A 3xx is handed back as the answer with its own status instead of being followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  return request;
}

void LocalApiRequests::get(const QString& path, std::chrono::milliseconds limit, QObject* context, Done done) {
  watch(network_.get(request(path)), limit, context, std::move(done));
}

void LocalApiRequests::post(const QString& path, std::chrono::milliseconds limit, QObject* context, Done done) {
  watch(network_.post(request(path), QByteArray()), limit, context, std::move(done));
}

void LocalApiRequests::watch(QNetworkReply* reply, std::chrono::milliseconds limit, QObject* context, Done done) {
  auto timedOut = std::make_shared<bool>(false);
  const Clock::TimerId timer = clock_.startTimer(limit, [reply = QPointer<QNetworkReply>(reply), timedOut] {
    if (!reply) return;
    *timedOut = true;
    // abort() emits finished synchronously, so the flag has to be set before this call for the
    // handler below to see it.
    reply->abort();
  });
  // A caller that goes away takes its answer with it: nothing is reported once it is gone.
  connect(context, &QObject::destroyed, reply, [this, reply, timer] {
    clock_.stopTimer(timer);
    // Disconnected before abort(), whose finished signal would otherwise still reach the handler
    // while the context is being destroyed.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  });
  connect(reply, &QNetworkReply::finished, context, [this, reply, timer, timedOut, done = std::move(done)] {
    clock_.stopTimer(timer);
    reply->deleteLater();
    LocalApiAnswer answer;
    answer.timedOut = *timedOut;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Judged by the status, not by the reply's error: Qt reports a 404 as an error, yet here it is
    // an answer with status 404. A request cut off by the limit is unanswered even if its headers
    // had arrived.
    if (!answer.timedOut && status.isValid()) {
      answer.answered = true;
      answer.status = status.toInt();
      answer.body = reply->readAll();
    } else {
      answer.error = answer.timedOut ? QStringLiteral("timeout") : reply->errorString();
    }
    done(answer);
  });
}

}  // namespace zelvane::client
