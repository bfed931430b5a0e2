#pragma once

// Where the client keeps its secure entries (the remembered password): the OS keyring. Linux: the
// Secret Service through QtKeychain; tests: an in-memory store. Asynchronous, because keyrings
// answer over IPC and may ask the user; the UI thread never waits for them.

#include <functional>

#include <QObject>
#include <QString>

namespace zelvane::client {

struct SecureEntryResult {
  enum class Status {
    Ok,        // done; for a read, `value` holds the entry
    NotFound,  // no entry under that key
    Failed,    // no keyring, locked, refused, or an IPC error: see `error`
  };
  Status status = Status::Failed;
  QString value;
  // Why it failed, from the keyring; never contains the value.
  QString error;
};

class SecureEntryStore {
 public:
  using Done = std::function<void(const SecureEntryResult&)>;

  virtual ~SecureEntryStore() = default;

  // Each operation calls `done` exactly once, on the calling (UI) thread from its event loop,
  // never before the call has returned; not at all when `context` (never null) is destroyed first.
  // Removing a missing entry is Ok. Nothing is ever kept outside the keyring.
  virtual void read(const QString& key, QObject* context, Done done) = 0;
  virtual void write(const QString& key, const QString& value, QObject* context, Done done) = 0;
  virtual void remove(const QString& key, QObject* context, Done done) = 0;
};

}  // namespace zelvane::client
