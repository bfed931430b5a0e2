#pragma once

// The secure entries on Windows: each value protected for the current user account by the
// system's data protection (DPAPI) and kept as standard Base64 in "secure_entries.json" beside the
// preferences; a value protected under another account does not open (read gives NotFound, as for
// a missing entry). The file is replaced whole on every change, so it is never half written.

#include <QJsonObject>
#include <QString>

#include "services/platform/secure_entry_store.h"

namespace zelvane::client {

class DpapiSecureEntryStore final : public SecureEntryStore {
 public:
  // `folder`: the application-support folder.
  explicit DpapiSecureEntryStore(QString folder);

  void read(const QString& key, QObject* context, Done done) override;
  void write(const QString& key, const QString& value, QObject* context, Done done) override;
  void remove(const QString& key, QObject* context, Done done) override;

 private:
  QJsonObject load(QString* error) const;
  bool save(const QJsonObject& entries, QString* error) const;

  QString file_;
};

}  // namespace zelvane::client
