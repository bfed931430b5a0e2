#pragma once

// A CloudHttpClient that answers from a script, on a (manual) clock, and records what was sent.
// Each URL has a queue of outcomes; the last one repeats. A URL that is not https is refused
// with InsecureUrl and counted, not sent, as the real client does. Outcomes arrive from the
// clock's timers (never inside send) and not when the request's context is gone.

#include <chrono>

#include <QHash>
#include <QList>
#include <QPointer>

#include "core/clock.h"
#include "services/cloud/cloud_http_client.h"

namespace zelvane::client::testing {

class FakeCloudHttpClient final : public CloudHttpClient {
 public:
  struct Outcome {
    CloudResponse response;
    // When it arrives after the request; none: at the request's time limit.
    std::optional<std::chrono::milliseconds> after = std::chrono::milliseconds::zero();
  };
  struct Sent {
    CloudRequest request;
    Clock::TimePoint at;
  };

  explicit FakeCloudHttpClient(Clock& clock) : clock_(clock) {}

  static Outcome answer(const QByteArray& body, int status = 200) {
    CloudResponse response;
    response.status = status;
    response.body = body;
    return {response};
  }
  static Outcome failure(CloudResponse::Failure kind, const QString& text) {
    CloudResponse response;
    response.failure = kind;
    response.errorText = text;
    return {response, kind == CloudResponse::Failure::Timeout ? std::nullopt
                                                              : std::optional(std::chrono::milliseconds::zero())};
  }

  void script(const QString& url, QList<Outcome> outcomes) { scripts_[url] = std::move(outcomes); }

  void send(const CloudRequest& request, QObject* context, Done done) override {
    Outcome outcome;
    if (request.url.scheme() != QLatin1String("https")) {
      ++refused;
      outcome = failure(CloudResponse::Failure::InsecureUrl, QStringLiteral("not an https URL"));
    } else {
      sent.append({request, clock_.now()});
      QList<Outcome>& queue = scripts_[request.url.toString()];
      if (queue.isEmpty()) {
        outcome = failure(CloudResponse::Failure::Network, QStringLiteral("Connection refused"));
      } else {
        outcome = queue.size() > 1 ? queue.takeFirst() : queue.first();
      }
    }
    QPointer<QObject> guard(context);
    clock_.startTimer(outcome.after.value_or(request.timeout), [guard, done = std::move(done), outcome] {
      if (guard) done(outcome.response);
    });
  }

  QList<Sent> sent;
  int refused = 0;

 private:
  Clock& clock_;
  QHash<QString, QList<Outcome>> scripts_;
};

}  // namespace zelvane::client::testing
