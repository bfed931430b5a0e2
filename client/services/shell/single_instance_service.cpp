/*
 * Uses a local TCP port as the lock between instances: whoever can listen on it is first, and
 * whoever cannot becomes a client of the one that can. The listening side counts each peer's
 * bytes, raises the window and replies; the other side sends its request and waits for that reply,
 * an error or a time limit, whichever comes first. Both sides live in this one class, and their
 * sockets and timers call back into it, so each is detached before it is dropped.
 */
#include "services/shell/single_instance_service.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("SingleInstance");
// The listening side does not compare what it receives with kActivate; the reply kActivated,
// however, must match byte for byte.
const QByteArray kActivate = "activate";
const QByteArray kActivated = "activated";

}  // namespace

SingleInstanceService::SingleInstanceService(Log& log, WindowService& window, Clock& clock, quint16 port,
                                             QObject* parent)
    : QObject(parent), log_(log), window_(window), clock_(clock), port_(port) {
  connect(&server_, &QTcpServer::newConnection, this, &SingleInstanceService::onConnection);
}

SingleInstanceService::~SingleInstanceService() {
  // The timers' callbacks capture this service, so none may fire once it is gone.
  clock_.stopTimer(notifyTimer_);
  for (const Clock::TimerId timer : peerTimers_) clock_.stopTimer(timer);
  // The peers' sockets are the server's children and go with it: their last signals must not
  // reach this half-destroyed service.
  for (QTcpSocket* socket : received_.keys()) socket->disconnect(this);
  // The notifier is a child of this object and is deleted only by the QObject base, after the
  // members its handlers use are gone.
  if (notifier_) notifier_->disconnect(this);
  server_.close();
}

// A newline comes out as \x0a and U+2028 as \x2028, so a peer cannot start a new line in the log.
// Doubling backslashes keeps a peer's literal text "\x0a" distinct from an escaped newline.
QString SingleInstanceService::printable(const QByteArray& bytes) {
  const QString text = QString::fromUtf8(bytes);
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code == 0x2028 || code == 0x2029) {
      out.append(QStringLiteral("\\x%1").arg(static_cast<unsigned>(code), code > 0xff ? 4 : 2, 16, QLatin1Char('0')));
    } else if (c == QLatin1Char('\\')) {
      out.append(QStringLiteral("\\\\"));
    } else {
      out.append(c);
    }
  }
  return out;
}

bool SingleInstanceService::init() {
  if (server_.isListening()) return true;
  // Any failure to listen is treated as a taken port, whatever its cause; the log line carries the
  // actual error.
  if (server_.listen(QHostAddress::LocalHost, port_)) return true;
  log_.info(kModule, QStringLiteral("Unable to create server socket, another instance may be running: ") +
                         server_.errorString());
  notifyFirstInstance();
  return false;
}

void SingleInstanceService::notifyFirstInstance() {
  // A repeated init() while a notice is under way must not open a second socket or replace the
  // running timer.
  if (notifying_) return;
  notifying_ = true;
  answer_.clear();
  log_.info(kModule, QStringLiteral("Attempting to connect to first instance"));
  auto* socket = new QTcpSocket(this);
  notifier_ = socket;
  connect(socket, &QTcpSocket::connected, this, [socket] {
    socket->write(kActivate);
    socket->flush();
  });
  connect(socket, &QTcpSocket::bytesWritten, this, [this] {
    // An empty write buffer only means the request was handed to the system; success is decided by
    // the reply alone.
    if (notifier_ && notifier_->bytesToWrite() == 0) {
      log_.info(kModule, QStringLiteral("Notified first instance to activate window"));
    }
  });
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    // TCP may split the reply, so it is collected: after "activ" at most 4 of the 9 bytes are
    // still read. Nine wrong bytes never match, and the wait then ends by a close, an error or the
    // time limit.
    answer_ += socket->read(kActivated.size() - answer_.size());
    if (answer_ == kActivated) finishNotify(true);
  });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::RemoteHostClosedError) {
      finishNotify(false);
      return;
    }
    log_.error(kModule, QStringLiteral("Unable to connect to first instance: ") + socket->errorString());
    finishNotify(false);
  });
  // One limit covers connecting and waiting for the reply. The id is cleared first, so
  // finishNotify() does not stop a timer that has already fired.
  notifyTimer_ = clock_.startTimer(kNotifyLimit, [this] {
    notifyTimer_ = 0;
    finishNotify(false);
  });
  socket->connectToHost(QHostAddress::LocalHost, port_);
}

// Reply, error and time limit all end here; the first one clears notifying_ and the others return,
// which keeps the signal to one per attempt.
void SingleInstanceService::finishNotify(bool raised) {
  if (!notifying_) return;
  notifying_ = false;
  clock_.stopTimer(std::exchange(notifyTimer_, 0));
  if (notifier_) {
    // Detached before abort(), so the abort's own signals do not come back here. deleteLater() is
    // needed because this may run inside one of the socket's signals.
    notifier_->disconnect(this);
    notifier_->abort();
    notifier_->deleteLater();
  }
  if (!raised) {
    log_.warning(kModule, QStringLiteral("Port %1 is held by a program that did not answer as Ovex; no window was raised")
                              .arg(port_));
  }
  Q_EMIT firstInstanceNotified(raised);
}

void SingleInstanceService::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    if (received_.size() >= kMaxPeers) {
      log_.warning(kModule, QStringLiteral("Refusing a connection: %1 connections are open").arg(kMaxPeers));
      socket->abort();
      socket->deleteLater();
      continue;
    }
    log_.info(kModule, QStringLiteral("Received connection from subsequent instance"));
    received_.insert(socket, 0);
    // The limit runs from acceptance, not from the last byte, so a peer cannot extend it by
    // sending slowly. Its entry goes first, so dropPeer() does not find the fired timer's id.
    peerTimers_.insert(socket, clock_.startTimer(kPeerLimit, [this, socket] {
      peerTimers_.remove(socket);
      if (received_.contains(socket)) dropPeer(socket);
    }));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    // Runs when the connection ends by itself; dropPeer() detaches the socket first and does this
    // cleanup on its own.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      received_.remove(socket);
      clock_.stopTimer(peerTimers_.take(socket));
      socket->deleteLater();
    });
  }
}

void SingleInstanceService::onData(QTcpSocket* socket) {
  const auto seen = received_.find(socket);
  if (seen == received_.end()) return;
  const QByteArray chunk = socket->readAll();
  // With 250 bytes seen, a chunk of 20 has its first 6 logged and raises the window, then the
  // total of 270 exceeds 256 and the peer is dropped. At exactly 256 the peer stays, but its next
  // chunk is neither logged nor raises the window.
  const qsizetype before = *seen;
  *seen += chunk.size();
  if (before < kMessageCap) {
    log_.info(kModule, QStringLiteral("Received message: ") + printable(chunk.left(kMessageCap - before)));
    activateWindow();
    // Only the first chunk is answered, so the reply goes out once. Without a window there is no
    // reply, and the later start reports that nothing was raised.
    if (before == 0 && window_.hasWindow()) socket->write(kActivated);
  }
  if (*seen > kMessageCap) {
    log_.warning(kModule, QStringLiteral("Closing connection from subsequent instance: more than %1 bytes received")
                              .arg(kMessageCap));
    dropPeer(socket);
  }
}

void SingleInstanceService::dropPeer(QTcpSocket* socket) {
  received_.remove(socket);
  clock_.stopTimer(peerTimers_.take(socket));
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void SingleInstanceService::activateWindow() {
  log_.info(kModule, QStringLiteral("Activating window"));
  if (!window_.hasWindow()) {
    log_.error(kModule, QStringLiteral("Failed to activate window: ") + QStringLiteral("the window does not exist"));
    return;
  }
  window_.activate();
  log_.info(kModule, QStringLiteral("Window activated"));
}

// Only listening stops: peers already accepted keep their sockets and timers until they leave or
// reach their limit. init() can listen again afterwards.
void SingleInstanceService::dispose() {
  if (!server_.isListening()) return;
  log_.info(kModule, QStringLiteral("Closing server socket"));
  server_.close();
}

}  // namespace zelvane::client
