#pragma once

// An UpdateDownloader on a manual clock: a transfer reports half its bytes after 100 ms and ends
// after 200 ms, writing the scripted bytes to the path (or failing with the scripted text). A
// URL that is not https fails at once without a transfer, as the real one does.

#include <QFile>
#include <QHash>
#include <QPointer>

#include "core/clock.h"
#include "services/update/update_downloader.h"

namespace zelvane::client::testing {

class FakeUpdateDownloader final : public UpdateDownloader {
 public:
  explicit FakeUpdateDownloader(Clock& clock) : clock_(clock) {}

  TransferId start(const Request& request, QObject* context, Progress progress, Done done) override {
    const TransferId id = ++lastId_;
    QPointer<QObject> guard(context);
    if (request.url.scheme() != QLatin1String("https")) {
      clock_.startTimer(std::chrono::milliseconds::zero(), [guard, done] {
        if (guard) done(QStringLiteral("Refusing to download the installer over an insecure URL"));
      });
      return id;
    }
    started.append(request);
    const qint64 total = bytes.size();
    timers_.insert(id, {clock_.startTimer(std::chrono::milliseconds(100), [guard, progress, total] {
                          if (guard) progress(total / 2, total);
                        }),
                        clock_.startTimer(std::chrono::milliseconds(200), [this, guard, done, request] {
                          if (!guard) return;
                          if (failure) return done(*failure);
                          QFile file(request.path);
                          file.open(QIODevice::WriteOnly);
                          file.write(bytes);
                          file.close();
                          done(std::nullopt);
                        })});
    return id;
  }
  void cancel(TransferId id) override {
    for (const Clock::TimerId timer : timers_.take(id)) clock_.stopTimer(timer);
    ++cancelled;
  }

  QByteArray bytes;
  std::optional<QString> failure;
  QList<Request> started;
  int cancelled = 0;

 private:
  Clock& clock_;
  TransferId lastId_ = 0;
  QHash<TransferId, QList<Clock::TimerId>> timers_;
};

}  // namespace zelvane::client::testing
