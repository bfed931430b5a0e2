#pragma once

// The organisation domains the user entered before, newest first, at most ten, for the login
// screen's list: the preference "domain_history", a JSON array of {"domain", "timestamp" (ms
// since the epoch, wall clock)}. Domains are compared exactly after trimming. Removing a domain
// also clears its routing settings through the callback the owner gives. Each view may make its
// own instance; all share the stored entry. UI thread only; log module "DomainHistoryService"
// (the owner passes the file log, so its lines stay out of the memory log).

#include <functional>

#include <QString>
#include <QStringList>

#include "core/clock.h"
#include "core/log.h"
#include "services/config/storage_service.h"

namespace zelvane::client {

class DomainHistoryService {
 public:
  static constexpr int kMaxEntries = 10;
  // Clears the stored routing settings of `domain` (and resets the shown ones when they are that
  // domain's). May throw; a failure is logged and does not fail the removal.
  using ClearRoutingSettings = std::function<void(const QString& domain)>;

  // All collaborators outlive the service.
  DomainHistoryService(StorageService& storage, Log& log, const Clock& clock, ClearRoutingSettings clearRoutingSettings);

  // Newest first; empty when nothing (readable) is stored.
  QStringList getDomainList();
  // Puts `domain` (trimmed) first with the current time, once, and keeps the newest ten. False
  // when the history could not be written (logged); an empty domain is ignored.
  bool addDomain(const QString& domain);
  // Removes `domain` (trimmed) and, when it was there, clears its routing settings. False when
  // the history could not be written (logged).
  bool removeDomain(const QString& domain);

 private:
  struct Entry {
    QString domain;
    qint64 timestamp;
  };
  QList<Entry> read();
  bool write(const QList<Entry>& entries);
  void ensureInitialized();

  StorageService& storage_;
  Log& log_;
  const Clock& clock_;
  ClearRoutingSettings clearRoutingSettings_;
  bool initialized_ = false;
};

}  // namespace zelvane::client
