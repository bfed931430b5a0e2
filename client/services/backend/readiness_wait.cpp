/*
 * Polls the API port until a listener qualifies as ready or the attempts run out. Each attempt
 * goes from a bare TCP connect to a health request, then to the check of the port's owner; a
 * failed step goes through next(), which pauses and starts the following index. One step is
 * pending at a time, which lets the connect limit and the pause share timer_. All outcomes except
 * cancellation end in finish().
 */
#include "services/backend/readiness_wait.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("Backend");

// The line a 2xx answer is logged with, chosen from its body; a body that is not JSON also
// logs the parse error.
QString readyLineFor(const LocalApiAnswer& answer, Log& log) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
  if (error.error != QJsonParseError::NoError) {
    log.warning(kModule, QStringLiteral("Health check response parse error: ") + error.errorString());
    return QStringLiteral("Health check passed (status %1)").arg(answer.status);
  }
  const QJsonObject body = document.object();
  // Compared as JSON values, so a missing key, the string "true" or a body that is not an object
  // all fail to match. The choice affects only the log line, not readiness.
  if (body.value(QStringLiteral("success")) != QJsonValue(true)) return QStringLiteral("Service ready (status code 200)");
  const QJsonValue data = body.value(QStringLiteral("data"));
  if (data.isObject() && data.toObject().value(QStringLiteral("status")) == QJsonValue(QStringLiteral("ok"))) {
    return QStringLiteral("Health check passed, service is ready");
  }
  return QStringLiteral("Health check passed");
}

}  // namespace

ReadinessWait::ReadinessWait(Log& log, Clock& clock, LocalApiRequests& requests, const BackendListenerGuard& guard,
                             QObject* parent)
    : QObject(parent), log_(log), clock_(clock), requests_(requests), guard_(guard) {}

ReadinessWait::~ReadinessWait() { cancel(); }

void ReadinessWait::run(Done done) {
  // A second run() drops the earlier wait, whose callback is then not called.
  cancel();
  done_ = std::move(done);
  attempt(0);
}

void ReadinessWait::cancel() {
  done_ = nullptr;
  // An ended wait touches nothing it was given: a wait that goes by deleteLater may outlive them.
  if (timer_ != 0) clock_.stopTimer(timer_);
  timer_ = 0;
  if (socket_) {
    // Disconnected first, so that abort() cannot signal back into this wait.
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
  }
  // Destroying the context makes LocalApiRequests abort the request; with none pending this
  // deletes null, which does nothing.
  delete request_.data();
}

void ReadinessWait::attempt(int index) {
  auto* socket = new QTcpSocket(this);
  socket_ = socket;
  socket->setProxy(QNetworkProxy::NoProxy);
  // Connected, error and time limit compete to end the connect step. The first one stops the timer
  // and detaches the socket, so the other two cannot advance the same attempt again. The probe
  // connection is closed before the health request opens its own.
  const auto endWith = [this, socket](std::function<void()> then) {
    clock_.stopTimer(timer_);
    timer_ = 0;
    socket_ = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    then();
  };
  timer_ = clock_.startTimer(kConnectLimit, [endWith, this, index] { endWith([this, index] { next(index); }); });
  connect(socket, &QTcpSocket::connected, this, [endWith, this, index] { endWith([this, index] { askHealth(index); }); });
  connect(socket, &QTcpSocket::errorOccurred, this, [endWith, this, index] { endWith([this, index] { next(index); }); });
  socket->connectToHost(QHostAddress(QHostAddress::LocalHost), requests_.port());
}

void ReadinessWait::askHealth(int index) {
  auto* context = new QObject(this);
  request_ = context;
  requests_.get(QStringLiteral("/health"), kHealthLimit, context, [this, index, context](const LocalApiAnswer& answer) {
    // Cleared before the deferred deletion, so a cancel() reached from onHealthAnswer() does not
    // delete the context while its callback is still running.
    request_ = nullptr;
    context->deleteLater();
    onHealthAnswer(index, answer);
  });
}

void ReadinessWait::onHealthAnswer(int index, const LocalApiAnswer& answer) {
  if (answer.answered && answer.status >= 200 && answer.status <= 299) {
    listenerCounts(index, readyLineFor(answer, log_));
  } else if (answer.answered && answer.status == 404) {
    listenerCounts(index, QStringLiteral("Service ready (endpoint not found but server running)"));
  } else if (answer.answered) {
    log_.warning(kModule, QStringLiteral("Health check returned status code: %1").arg(answer.status));
    // Any other status, such as 500, means another try, even in the late attempts where a failed
    // request would count as ready.
    next(index);
  } else if (index < kPortOpenCountsFrom) {
    // Indexes 0 to 30 retry here; from 31 to 39 an open port is enough.
    log_.warning(kModule, QStringLiteral("Health check request failed: ") + answer.error);
    next(index);
  } else {
    listenerCounts(index, QStringLiteral("Service ready (port open, assuming startup in progress)"));
  }
}

void ReadinessWait::listenerCounts(int index, const QString& readyLine) {
  // Asked once and reused below, so both tests judge the same listener.
  const ListenerOwner owner = guard_.owner();
  // Gone between the answer and the question: the next attempt sees what listens then.
  if (owner.verdict == ListenerOwner::Verdict::NoListener) return next(index);
  if (std::optional<ApiException> refusal = guard_.refusalFor(owner, kModule)) {
    return finish({false, std::move(refusal)});
  }
  log_.info(kModule, readyLine);
  finish({true, std::nullopt});
}

void ReadinessWait::next(int index) {
  // Index 38 gives 39, below 40, so attempt 39 follows; index 39 gives 40 and the wait gives up
  // without another pause.
  if (index + 1 >= kAttempts) {
    log_.error(kModule, QStringLiteral("Timed out waiting for service to start"));
    return finish({false, std::nullopt});
  }
  timer_ = clock_.startTimer(kPause, [this, index] {
    // This timer has fired, so cancel() must not find its id.
    timer_ = 0;
    attempt(index + 1);
  });
}

void ReadinessWait::finish(const BackendStartResult& result) {
  // Moved out before the call, so the callback may cancel or rerun this wait without destroying
  // the function being executed or losing a newly set done_.
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(result);
}

}  // namespace zelvane::client
