/*
 * Turns a connection status, a ping, a byte rate or a count of seconds into the strings the
 * connection screen draws. The status switches have no default label, so a compiler that warns
 * about unhandled enumerators points at each switch a new status has to join. Whatever leaves a
 * switch by break gets the disconnected look returned below it. Nothing is stored between calls;
 * the language comes in as an argument wherever words are chosen.
 */
#include "services/screens/connection/connection_screen_texts.h"

#include <algorithm>
#include <limits>

namespace zelvane::client::connection_screen {

namespace {

const QString kGreen = QStringLiteral("#33DB87");
const QString kAmber = QStringLiteral("#FFC107");
const QString kRed = QStringLiteral("#EF4444");
const QString kPrimary = QStringLiteral("#05683E");

// The literals must be UTF-8, since the Chinese ones pass through the same const char* path as the
// English.
QString pick(bool english, const char* en, const char* zh) {
  return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
}

}  // namespace

QString statusText(ConnectionStatus status, bool english) {
  switch (status) {
    case ConnectionStatus::Connecting:
      return pick(english, "Connecting...", "连接中...");
    case ConnectionStatus::Connected:
      return pick(english, "Connected", "已连接");
    case ConnectionStatus::Disconnecting:
      return pick(english, "Disconnecting...", "断开中...");
    case ConnectionStatus::Disconnected:
    case ConnectionStatus::Error:
      break;
  }
  return pick(english, "Not Connected", "未连接");
}

// While connecting or disconnecting the name is empty, so the status line stands without an icon.
QString statusIcon(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connected:
      return QStringLiteral("check");
    case ConnectionStatus::Connecting:
    case ConnectionStatus::Disconnecting:
      return {};
    case ConnectionStatus::Disconnected:
    case ConnectionStatus::Error:
      break;
  }
  return QStringLiteral("warning");
}

QString statusColor(ConnectionStatus status) { return status == ConnectionStatus::Connected ? kGreen : kPrimary; }

// Error leaves the disconnected group here and in gradientEnd, although both share their text and
// icon; the red face alone sets them apart. The two functions must pair their colours for the same
// status.
QString gradientStart(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting:
    case ConnectionStatus::Disconnecting:
      return kPrimary;
    case ConnectionStatus::Connected:
      return kGreen;
    case ConnectionStatus::Error:
      return kRed;
    case ConnectionStatus::Disconnected:
      break;
  }
  return QStringLiteral("#C8C8C8");
}

QString gradientEnd(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting:
    case ConnectionStatus::Disconnecting:
      return QStringLiteral("#047857");
    case ConnectionStatus::Connected:
      return QStringLiteral("#28C76F");
    case ConnectionStatus::Error:
      return QStringLiteral("#DC2626");
    case ConnectionStatus::Disconnected:
      break;
  }
  return QStringLiteral("#B0B0B0");
}

QString buttonName(ConnectionStatus status, bool english) {
  switch (status) {
    case ConnectionStatus::Connecting:
      return pick(english, "Connecting", "连接中");
    case ConnectionStatus::Connected:
      return pick(english, "Disconnect", "断开连接");
    case ConnectionStatus::Disconnecting:
      return pick(english, "Disconnecting", "断开中");
    case ConnectionStatus::Disconnected:
    case ConnectionStatus::Error:
      break;
  }
  return pick(english, "Connect", "连接");
}

QString latencyColor(int pingMs) {
  // Taking out 0, negatives and 200 upwards first leaves 1 to 199 for the next line, so its single
  // comparison is enough: 99 is green, 100 amber.
  if (pingMs <= 0 || pingMs >= 200) return kRed;
  return pingMs < 100 ? kGreen : kAmber;
}

QString latencyText(int pingMs, bool english) {
  if (pingMs >= 1) return QStringLiteral("%1ms").arg(pingMs);
  return pick(english, "Unreachable", "不可达");
}

QString rateText(qint64 bytesPerSecond) {
  // The clamp turns a negative rate into 0bps, and working in double keeps the multiplication by 8
  // from overflowing qint64.
  const double bits = double(std::max<qint64>(bytesPerSecond, 0)) * 8.0;
  // Units step by 1000, not 1024: 124 bytes make 992 bits and print as 992bps, 125 make 1000 and
  // print as 1.0kbps.
  if (bits < 1e3) return QStringLiteral("%1bps").arg(qint64(bits));
  if (bits < 1e6) return QStringLiteral("%1kbps").arg(bits / 1e3, 0, 'f', 1);
  if (bits < 1e9) return QStringLiteral("%1Mbps").arg(bits / 1e6, 0, 'f', 1);
  return QStringLiteral("%1Gbps").arg(bits / 1e9, 0, 'f', 1);
}

QString elapsedText(qint64 seconds) {
  const qint64 total = std::max<qint64>(seconds, 0);
  const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
  // Only minutes and seconds wrap at 60. 3725 gives 01:02:05, and 360000 gives 100:00:00 because
  // the width of two is a minimum.
  return QStringLiteral("%1:%2:%3").arg(two(total / 3600), two(total / 60 % 60), two(total % 60));
}

QList<Server> chooserOrder(QList<Server> servers) {
  // Pings of 0, -1 and 50 get the keys maximum, 9999 and 50, so the order becomes 50, -1, 0. A
  // real ping above 9999 sorts after the negative ones.
  const auto key = [](const Server& server) -> qint64 {
    if (server.ping == 0) return std::numeric_limits<qint64>::max();
    return server.ping < 0 ? 9999 : server.ping;
  };
  // Stability keeps servers with equal keys in the order they came in, so rows do not swap places
  // between refreshes of the same list.
  std::stable_sort(servers.begin(), servers.end(),
                   [&key](const Server& a, const Server& b) { return key(a) < key(b); });
  return servers;
}

}  // namespace zelvane::client::connection_screen
