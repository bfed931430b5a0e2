/*
 * Serves scripted HTTP answers and a WebSocket channel from one event loop. Each HTTP socket
 * gathers its bytes in buffers_ until a request is whole, then the request is recorded, announced
 * by signal and answered from the answers_ table by path and method. A connection carries one
 * request, and the kind of answer decides whether it is closed, left hanging or fed on. Event
 * clients are held through QPointers, because they delete themselves on disconnect while their
 * list entries stay until abortEventClients().
 */
#include "support/fake_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace zelvane::client::testing {

namespace {

QByteArray reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// lengthHeader must bring its own line ending, since the next header follows it directly. An empty
// contentType leaves that header out.
QByteArray head(int status, const QByteArray& contentType, const QByteArray& lengthHeader) {
  QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
  if (!contentType.isEmpty()) text += "Content-Type: " + contentType + "\r\n";
  return text + lengthHeader + "Connection: close\r\n\r\n";
}

QByteArray contentLength(qsizetype length) { return "Content-Length: " + QByteArray::number(length) + "\r\n"; }

}  // namespace

// Anything that is not an array goes through toObject(), so a plain string, number or null is sent
// as {}.
FakeBackend::Answer FakeBackend::Answer::json(int status, const QJsonValue& value) {
  const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
  return raw(status, document.toJson(QJsonDocument::Compact) + '\n');
}

FakeBackend::Answer FakeBackend::Answer::raw(int status, QByteArray body, QByteArray contentType) {
  return Answer{Kind::Complete, status, std::move(contentType), std::move(body)};
}

FakeBackend::Answer FakeBackend::Answer::silent() { return Answer{Kind::Silent, 0, {}, {}}; }

FakeBackend::Answer FakeBackend::Answer::stalled(int status, QByteArray body) {
  return Answer{Kind::Stalled, status, "application/json", std::move(body)};
}

FakeBackend::Answer FakeBackend::Answer::endless(int status, QByteArray chunk) {
  return Answer{Kind::Endless, status, "application/json", std::move(chunk)};
}

FakeBackend::Answer FakeBackend::Answer::closeAtOnce() { return Answer{Kind::CloseAtOnce, 0, {}, {}}; }

FakeBackend::FakeBackend(QObject* parent) : QObject(parent) {
  connect(&http_, &QTcpServer::newConnection, this, &FakeBackend::onHttpConnection);
}

// Stops while the members still exist, because the disconnected handlers use buffers_.
FakeBackend::~FakeBackend() { stop(); }

bool FakeBackend::start(quint16 httpPort, quint16 eventPort) {
  if (!http_.listen(QHostAddress::LocalHost, httpPort)) return false;
  return startEvents(eventPort);
}

void FakeBackend::stop() {
  http_.close();
  // Aborting emits disconnected, whose handler edits the table: walk a copy.
  const QList<QTcpSocket*> sockets = buffers_.keys();
  // With the table already empty, the handlers find nothing to remove and leave the deletion to
  // this loop.
  buffers_.clear();
  for (QTcpSocket* socket : sockets) {
    socket->abort();
    socket->deleteLater();
  }
  stopEvents();
}

// Replaces any running event server, dropping its clients. eventPort_ changes only after a
// successful listen and survives stopEvents(), so a test can pass eventPort() back in to reopen
// the same address. With port 0 it takes the number the system chose.
bool FakeBackend::startEvents(quint16 port) {
  stopEvents();
  events_ = new QWebSocketServer(QStringLiteral("fake zelvane-service"), QWebSocketServer::NonSecureMode, this);
  connect(events_, &QWebSocketServer::newConnection, this, &FakeBackend::onEventConnection);
  if (!events_->listen(QHostAddress::LocalHost, port)) return false;
  eventPort_ = events_->serverPort();
  return true;
}

void FakeBackend::stopEvents() {
  abortEventClients();
  if (events_ == nullptr) return;
  events_->close();
  events_->deleteLater();
  events_ = nullptr;
}

quint16 FakeBackend::httpPort() const { return http_.serverPort(); }

QString FakeBackend::apiBaseUrl() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(httpPort()); }

QString FakeBackend::eventUrl() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(eventPort_); }

void FakeBackend::setAnswer(const QByteArray& method, const QByteArray& path, Answer answer) {
  answers_[path][method] = std::move(answer);
}

QList<FakeBackend::Request> FakeBackend::requestsTo(const QByteArray& path) const {
  QList<Request> matching;
  for (const Request& request : requests_) {
    if (request.path == path) matching.append(request);
  }
  return matching;
}

void FakeBackend::onHttpConnection() {
  while (QTcpSocket* socket = http_.nextPendingConnection()) {
    buffers_.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // A socket that stop() has already taken out of the table is not handled a second time.
      if (buffers_.remove(socket) > 0) socket->deleteLater();
    });
  }
}

// Runs for each piece that arrives and returns until the request is whole. If the header block
// ends at index 50 and Content-Length is 10, the body starts at 54 and the buffer must hold 64
// bytes before anything is recorded.
void FakeBackend::onHttpData(QTcpSocket* socket) {
  if (!buffers_.contains(socket)) return;
  QByteArray& buffer = buffers_[socket];
  buffer += socket->readAll();
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return;

  Request request;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.path = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // Splits at the first colon only, so a Host value keeps its port. A line without a name is
    // skipped, and a repeated header keeps its last value.
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  // Without the header this is 0, and the request is complete at the blank line.
  const qsizetype length = request.header("content-length").toLongLong();
  if (buffer.size() - end - 4 < length) return;
  request.body = buffer.mid(end + 4, length);
  buffer.clear();
  // Later bytes on this connection are not read as a second request.
  disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

  requests_.append(request);
  // Emitted before the lookup, so a directly connected slot can still set the answer for this very
  // request.
  Q_EMIT requestReceived(request);
  answer(socket, request);
}

void FakeBackend::answer(QTcpSocket* socket, const Request& request) {
  // Routes match without the query, although the recorded path keeps it.
  const QByteArray path = request.path.split('?').value(0);
  Answer answer;
  if (!answers_.contains(path)) {
    answer = Answer::raw(404, {}, {});
  } else if (!answers_[path].contains(request.method)) {
    answer = Answer::raw(405, {}, {});
  } else {
    answer = answers_[path][request.method];
  }

  switch (answer.kind) {
    case Answer::Kind::Silent:
      // The socket stays open until the peer leaves or stop() aborts it.
      return;
    case Answer::Kind::CloseAtOnce:
      socket->abort();
      return;
    case Answer::Kind::Stalled:
      // Announces the full length but sends half, rounded down: for 9 bytes the peer is promised 9
      // and gets 4.
      socket->write(head(answer.status, answer.contentType, contentLength(answer.body.size())));
      socket->write(answer.body.left(answer.body.size() / 2));
      return;
    case Answer::Kind::Endless: {
      socket->write(head(answer.status, answer.contentType, "Transfer-Encoding: chunked\r\n"));
      // Chunk sizes are hexadecimal, so a 16-byte body is announced as 10. The body must not be
      // empty: a size of 0 marks the end of a chunked response.
      const QByteArray chunk = QByteArray::number(answer.body.size(), 16) + "\r\n" + answer.body + "\r\n";
      // Another chunk whenever the last one has gone, until the peer gives up.
      auto more = [socket, chunk] {
        // Writing only when less than one chunk is waiting keeps the unsent data bounded, however
        // slowly the peer reads. If the headers alone exceed a chunk, the first call writes
        // nothing and bytesWritten starts the flow.
        if (socket->bytesToWrite() < chunk.size()) socket->write(chunk);
      };
      connect(socket, &QTcpSocket::bytesWritten, socket, more);
      more();
      return;
    }
    case Answer::Kind::Complete:
      socket->write(head(answer.status, answer.contentType, contentLength(answer.body.size())) + answer.body);
      // Closes after the pending bytes are written; abort() here would throw them away.
      socket->disconnectFromHost();
      return;
  }
}

void FakeBackend::onEventConnection() {
  while (QWebSocket* client = events_->nextPendingConnection()) {
    // Takes the client over from the server object, which would otherwise delete it as its child.
    client->setParent(this);
    eventClients_.append(client);
    ++eventConnectionsSeen_;
    connect(client, &QWebSocket::textMessageReceived, this, [this](const QString& text) { received_.append(text); });
    connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
    Q_EMIT eventClientConnected();
  }
}

int FakeBackend::eventClientCount() const {
  int open = 0;
  for (const QPointer<QWebSocket>& client : eventClients_) {
    // A client that is closing may still exist, so a live pointer alone does not count as open.
    if (client && client->state() == QAbstractSocket::ConnectedState) ++open;
  }
  return open;
}

void FakeBackend::sendEvent(const QString& name, const QJsonValue& data) {
  const QJsonObject event{{QStringLiteral("event"), name}, {QStringLiteral("data"), data}};
  sendText(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

void FakeBackend::sendText(const QString& text) {
  for (const QPointer<QWebSocket>& client : eventClients_) {
    if (client) client->sendTextMessage(text);
  }
}

void FakeBackend::sendBinary(const QByteArray& bytes) {
  for (const QPointer<QWebSocket>& client : eventClients_) {
    if (client) client->sendBinaryMessage(bytes);
  }
}

// The list can be walked directly here, unlike the sockets in stop(), because the clients'
// disconnected signal only schedules their deletion and leaves eventClients_ alone.
void FakeBackend::abortEventClients() {
  for (const QPointer<QWebSocket>& client : eventClients_) {
    if (client) {
      client->abort();
      client->deleteLater();
    }
  }
  eventClients_.clear();
}

}  // namespace zelvane::client::testing
