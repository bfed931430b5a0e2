/*
 * The script is both the record and the remote control. Services made through factory() note their
 * calls in it and queue each request's callback, one queue per kind of request, and the test later
 * pops the oldest with an answer or finish method. Answering changes nothing in current(); that
 * takes publish() on the instance itself, which last points to. The services keep a reference to
 * the script and write to it even in their destructors, so it must outlive them, deferred
 * deletions included.
 */
#pragma once

// An UpdateService that does what the test says: every instance reports to one Script, which
// tells initialize()'s answer and holds each request's `done` until the test answers it.
// Records are published when the test calls publish().

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QStringList>

#include "services/update/update_service.h"

namespace zelvane::client::testing {

class ScriptedUpdateService;

struct UpdateScript {
  std::optional<QString> initializeFailure;
  int created = 0;
  int alive = 0;
  int disposed = 0;
  int cancels = 0;
  QStringList checkedDomains;
  QList<bool> forcedChecks;
  QList<UpdateInfo> downloads;
  int installs = 0;
  ScriptedUpdateService* last = nullptr;

  // The QPointer turns null by itself when the requesting object is destroyed, which is how
  // answer() knows that done must no longer run.
  template <class Done>
  struct Pending {
    QPointer<QObject> context;
    Done done;
  };
  std::vector<Pending<std::function<void(UpdateInfo)>>> timeoutChecks;
  std::vector<Pending<UpdateService::CheckDone>> checks;
  std::vector<Pending<UpdateService::Done>> downloadsRunning;
  std::vector<Pending<UpdateService::Done>> installsRunning;

  UpdateServiceFactory factory();

  // Each answers the oldest request of its kind (none when its context is gone).
  void answerTimeoutCheck(const UpdateInfo& info) { answer(timeoutChecks, info); }
  void answerCheck(const UpdateOutcome& outcome, const UpdateInfo& info) { answer(checks, outcome, info); }
  void finishDownload(const UpdateOutcome& outcome) { answer(downloadsRunning, outcome); }
  void finishInstall(const UpdateOutcome& outcome) { answer(installsRunning, outcome); }

  // Services handed to deleteLater are gone after this.
  static void deleteReleased() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

 private:
  // The request leaves the list before its callback runs, so a callback that makes a new request
  // can append to the same list, and that one waits for the next answer. A request whose context
  // is gone is used up without a call.
  template <class List, class... Args>
  static void answer(List& list, const Args&... args) {
    if (list.empty()) return;
    auto pending = std::move(list.front());
    list.erase(list.begin());
    if (pending.context) pending.done(args...);
  }
};

class ScriptedUpdateService final : public UpdateService {
 public:
  explicit ScriptedUpdateService(UpdateScript& script) : script_(script) {
    ++script_.created;
    ++script_.alive;
    script_.last = this;
  }
  // Only the newest instance clears last. With A created before B, destroying A leaves last at B;
  // destroying B makes it null even if A still lives.
  ~ScriptedUpdateService() override {
    --script_.alive;
    if (script_.last == this) script_.last = nullptr;
  }

  std::optional<QString> initialize() override { return script_.initializeFailure; }
  UpdateInfo current() const override { return current_; }
  void checkForUpdate(const QString& domain, bool forceCheck, QObject* context, CheckDone done) override {
    script_.checkedDomains << domain;
    script_.forcedChecks << forceCheck;
    script_.checks.push_back({context, std::move(done)});
  }
  void checkForUpdateWithTimeout(const QString& domain, QObject* context,
                                 std::function<void(UpdateInfo info)> done) override {
    script_.checkedDomains << domain;
    // No force flag exists here; adding false keeps forcedChecks in step with checkedDomains,
    // index by index.
    script_.forcedChecks << false;
    script_.timeoutChecks.push_back({context, std::move(done)});
  }
  void downloadUpdate(const UpdateInfo& info, QObject* context, Done done) override {
    script_.downloads << info;
    script_.downloadsRunning.push_back({context, std::move(done)});
  }
  void installUpdate(QObject* context, Done done) override {
    ++script_.installs;
    script_.installsRunning.push_back({context, std::move(done)});
  }
  // Only counted: a held download or install stays queued until the test finishes it.
  void cancelUpdate() override { ++script_.cancels; }
  void dispose() override { ++script_.disposed; }

  // Stores the record before the signal, so a slot that calls current() sees the same info.
  void publish(const UpdateInfo& info) {
    current_ = info;
    Q_EMIT updateChanged(info);
  }

 private:
  UpdateScript& script_;
  UpdateInfo current_;
};

inline UpdateServiceFactory UpdateScript::factory() {
  return [this] { return std::make_unique<ScriptedUpdateService>(*this); };
}

// An offer the client can download: version, address, digest and type given.
inline UpdateInfo offeredUpdate(bool forced = false) {
  UpdateInfo info;
  info.updateAvailable = true;
  info.version = QStringLiteral("1.7.0");
  info.downloadUrl = QStringLiteral("https://updates.example/update_1.7.0.run");
  info.hash = QStringLiteral("00ff");
  info.hashType = QStringLiteral("SHA-256");
  info.forceUpdate = forced;
  info.status = UpdateStatus::Available;
  info.releaseNotes = {{QStringLiteral("zh"), QStringLiteral("修复了连接问题")},
                       {QStringLiteral("en"), QStringLiteral("Fixed <b>connection</b> issues")}};
  return info;
}

}  // namespace zelvane::client::testing
