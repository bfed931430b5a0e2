#pragma once

// The two requests the backend link sends before the API client exists: GET /api/health
// (readiness, the periodic check) and POST /api/shutdown. Both go to 127.0.0.1:<port> with
// "Content-Type" and "Accept" set to "application/json" (the backend refuses a POST without
// them, body or not), no body, no proxy and no redirects. Each has a time limit on the injected
// clock. UI thread only.

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include "core/clock.h"

namespace zelvane::client {

inline constexpr quint16 kLocalApiPort = 56543;

struct LocalApiAnswer {
  bool answered = false;  // an HTTP status came back
  bool timedOut = false;  // the time limit ended the request
  int status = 0;
  QByteArray body;
  QString error;  // when not answered: the transport's reason, or "timeout"
};

class LocalApiRequests final : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(const LocalApiAnswer&)>;

  explicit LocalApiRequests(Clock& clock, quint16 port = kLocalApiPort, QObject* parent = nullptr);

  quint16 port() const { return port_; }

  // `done` runs once, from the event loop, unless `context` (never null) is destroyed first,
  // which aborts the request. `path` follows "/api" ("/health").
  void get(const QString& path, std::chrono::milliseconds limit, QObject* context, Done done);
  void post(const QString& path, std::chrono::milliseconds limit, QObject* context, Done done);

 private:
  void watch(QNetworkReply* reply, std::chrono::milliseconds limit, QObject* context, Done done);
  QNetworkRequest request(const QString& path) const;

  Clock& clock_;
  quint16 port_;
  QNetworkAccessManager network_;
};

}  // namespace zelvane::client
