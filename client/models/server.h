#pragma once

// A gateway server as the backend lists it (its answers and its "servers", "ping_results",
// "conn_server" and "status" events) and as the UI stores it. Compared and hashed by id alone:
// the same server with a new latency or status is still the same server.

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace zelvane::client {

struct Server {
  QString id;
  QString name;
  QString nameEn;
  QString serverName;  // host name or address of the gateway
  int serverPort = 0;
  int ping = -1;  // ms; the backend sends 0 for "not measured" or "no answer"
  bool isAuto = false;
  QString status = QStringLiteral("disconnected");
  bool isDefault = false;

  // Never fails: a missing, null or unreadable value takes its default. The backend's answers
  // and events spell the address "server_name"/"server_port"; the server-list document spells
  // it "serverName"/"serverPort", read when the first spelling is absent.
  static Server fromJson(const QJsonObject& json);
  // The nine keys of the backend's answers ("id", "name", "name_en", "server_name",
  // "server_port", "ping", "isauto", "status", "isdefault").
  QJsonObject toJson() const;

  // "name_en" for English ("en") when it is not empty, else "name".
  QString getDisplayNameByLocale(const QString& languageCode) const;

  friend bool operator==(const Server& a, const Server& b) { return a.id == b.id; }
};

inline size_t qHash(const Server& server, size_t seed = 0) { return qHash(server.id, seed); }

}  // namespace zelvane::client
