#pragma once

// One zelvane_client per user session: the first instance listens on 127.0.0.1:56545; a later
// start finds the port taken, asks the first to show its window and ends (exit code 0). Logs
// under "SingleInstance". UI thread.
//
// What arrives on the port comes from any local process, so it only ever raises the window:
// whatever the text, every chunk activates it; the log shows at most kMessageCap bytes of a
// connection, control characters escaped, and a connection that sends more is closed. After
// activating, the first instance answers "activated", so a later start can tell the first
// instance from another program that happens to hold the port.

#include <chrono>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include "core/clock.h"
#include "core/log.h"
#include "services/window/window_service.h"

class QTcpSocket;

namespace zelvane::client {

class SingleInstanceService final : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kPort = 56545;
  static constexpr qsizetype kMessageCap = 256;
  // How long a later start waits for the first instance's answer.
  static constexpr std::chrono::milliseconds kNotifyLimit{3000};
  // Any local program can connect: at most this many peers at once, each for at most this long.
  static constexpr qsizetype kMaxPeers = 8;
  static constexpr std::chrono::milliseconds kPeerLimit{5000};

  // `window` is what a later start raises; `port` is kPort but for tests.
  SingleInstanceService(Log& log, WindowService& window, Clock& clock, quint16 port = kPort, QObject* parent = nullptr);
  ~SingleInstanceService() override;

  // True: this is the first instance and listens. False: the port is taken; the notice to the
  // first instance is on its way and firstInstanceNotified() reports its end.
  bool init();
  void dispose();
  bool isListening() const { return server_.isListening(); }

  // For logging what a peer sent: control characters as \xNN, backslashes doubled.
  static QString printable(const QByteArray& bytes);

 Q_SIGNALS:
  // After init() returned false, once: `raised` when the first instance answered that it showed
  // its window; false when nothing answered as one (refused, closed, or time limit).
  void firstInstanceNotified(bool raised);

 private:
  void notifyFirstInstance();
  void finishNotify(bool raised);
  void onConnection();
  void onData(QTcpSocket* socket);
  void dropPeer(QTcpSocket* socket);
  void activateWindow();

  Log& log_;
  WindowService& window_;
  Clock& clock_;
  quint16 port_;
  QTcpServer server_;
  QHash<QTcpSocket*, qsizetype> received_;  // bytes per connection of a later start
  QHash<QTcpSocket*, Clock::TimerId> peerTimers_;
  QPointer<QTcpSocket> notifier_;
  QByteArray answer_;
  Clock::TimerId notifyTimer_ = 0;
  bool notifying_ = false;
};

}  // namespace zelvane::client
