#pragma once

// What the backend-link suites share: the fake backend with a transport pointed at it on a manual
// clock, and a way to hold an operation's outcome until the event loop delivers it.

#include <memory>
#include <optional>

#include <QObject>
#include <QTest>

#include "services/api/http_api_service.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"

namespace zelvane::client::testing {

// The plain password of every suite; no log line, notice or failure text may ever hold it.
inline const QString kPlainPassword = QStringLiteral("Plain-Pw-4711!");

template <typename T>
struct Outcome {
  std::optional<ApiResult<T>> result;
  ApiDone<T> done() {
    return [this](ApiResult<T> value) { result = std::move(value); };
  }
};

struct BackendLink {
  explicit BackendLink(HttpApiService::ListenerCheck check = {}) {
    QVERIFY(backend.start());
    backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, healthAnswer()));
    transport = std::make_unique<HttpApiService>(
        clock, log, std::move(check), BackendEndpoints{QUrl(backend.apiBaseUrl()), QUrl(backend.eventUrl())});
  }
  static QJsonObject healthAnswer() {
    return {{"success", true}, {"data", QJsonObject{{"status", "ok"}, {"version", "1.0.1"}, {"vpn_status", "disconnected"}}}};
  }
  // Initialises the transport and waits until its event channel is open.
  bool initialize() {
    Outcome<void> outcome;
    transport->initialize(&context, outcome.done());
    if (!QTest::qWaitFor([&] { return outcome.result.has_value(); }) || !outcome.result->ok()) return false;
    return QTest::qWaitFor([&] { return transport->isEventChannelConnected() && backend.eventClientCount() == 1; });
  }

  QObject context;
  FakeBackend backend;
  ManualClock clock;
  RecordingLog log;
  std::unique_ptr<HttpApiService> transport;
};

}  // namespace zelvane::client::testing
