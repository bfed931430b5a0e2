#pragma once

// A scriptable stand-in for zelvane-service, for the answers the real backend cannot be made to
// give (bodies that are not JSON, that never end, listeners that come and go). Two loopback
// listeners on free ports: HTTP (QTcpServer; each route answers what the test set, every request
// is recorded) and the event channel (QWebSocketServer; the test sends events to every client and
// reads what they sent). Lives on the test's thread; everything happens from its event loop.
//
//   FakeBackend backend;
//   QVERIFY(backend.start());
//   backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, {{"success", true}}));
//   ... point the client at backend.apiBaseUrl() and backend.eventUrl() ...
//   QTRY_COMPARE(backend.requests().size(), 1);
//   backend.sendEvent("status", QJsonObject{{"status", "connected"}});

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace zelvane::client::testing {

class FakeBackend : public QObject {
  Q_OBJECT

 public:
  // One request as it arrived: header names lower-cased, the path with its query.
  struct Request {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
  };

  // How a route answers.
  struct Answer {
    enum class Kind {
      Complete,     // status, headers, the whole body, then the connection is closed
      Silent,       // reads the request and never answers
      Stalled,      // status, headers with Content-Length of the whole body, half the body, then nothing
      Endless,      // status, chunked headers, then chunks of `body` as long as the peer takes them
      CloseAtOnce,  // closes the connection without a byte
    };
    Kind kind = Kind::Complete;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;

    static Answer json(int status, const QJsonValue& value);
    static Answer raw(int status, QByteArray body, QByteArray contentType = "application/json");
    static Answer silent();
    static Answer stalled(int status, QByteArray body);
    static Answer endless(int status, QByteArray chunk);
    static Answer closeAtOnce();
  };

  explicit FakeBackend(QObject* parent = nullptr);
  ~FakeBackend() override;

  // Both listeners on 127.0.0.1; port 0 takes a free one. False when either cannot listen.
  bool start(quint16 httpPort = 0, quint16 eventPort = 0);
  // Closes both listeners and every open connection (a later connect is refused).
  void stop();
  // The event channel alone: stop it to see the client lose it, start it on the same port again.
  bool startEvents(quint16 port);
  void stopEvents();

  quint16 httpPort() const;
  quint16 eventPort() const { return eventPort_; }
  // "http://127.0.0.1:<port>/api" and "ws://127.0.0.1:<port>/ws".
  QString apiBaseUrl() const;
  QString eventUrl() const;

  // `path` is the whole path ("/api/login"). A path without an answer gets 404, and a known path
  // asked with another method 405, both without a body, as the backend's router answers.
  void setAnswer(const QByteArray& method, const QByteArray& path, Answer answer);
  void clearAnswers() { answers_.clear(); }

  const QList<Request>& requests() const { return requests_; }
  // The requests to `path`, in order.
  QList<Request> requestsTo(const QByteArray& path) const;
  void clearRequests() { requests_.clear(); }

  // Event channel: clients that are open now, and every text message they sent, in order.
  int eventClientCount() const;
  int eventConnectionsSeen() const { return eventConnectionsSeen_; }
  const QStringList& receivedMessages() const { return received_; }
  // {"event": name, "data": data} to every open client.
  void sendEvent(const QString& name, const QJsonValue& data = QJsonValue::Null);
  // Any text or bytes, as the test writes them.
  void sendText(const QString& text);
  void sendBinary(const QByteArray& bytes);
  // Drops every event client without a close frame.
  void abortEventClients();

 Q_SIGNALS:
  void requestReceived(const zelvane::client::testing::FakeBackend::Request& request);
  void eventClientConnected();

 private:
  void onHttpConnection();
  void onHttpData(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const Request& request);
  void onEventConnection();

  QTcpServer http_;
  QWebSocketServer* events_ = nullptr;
  quint16 eventPort_ = 0;
  QHash<QByteArray, QHash<QByteArray, Answer>> answers_;  // path -> method -> answer
  QHash<QTcpSocket*, QByteArray> buffers_;
  QList<Request> requests_;
  QList<QPointer<QWebSocket>> eventClients_;
  int eventConnectionsSeen_ = 0;
  QStringList received_;
};

}  // namespace zelvane::client::testing
