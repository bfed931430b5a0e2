#pragma once

// Fetches an installer into a file, streaming (never the whole installer in memory). Only https
// URLs are fetched, with verified certificates and no redirects; at most `maxBytes` are taken:
// more (announced or received) aborts the transfer. The file appears at `path` only complete;
// a failed or cancelled transfer leaves nothing there. Used on the UI thread; `progress` and
// `done` run from the event loop, never inside `start`, and not after `cancel` or when
// `context` is gone.

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

namespace zelvane::client {

class UpdateDownloader {
 public:
  using TransferId = quint64;  // 0 is never a transfer's id
  // `total` 0 or less when the size is not known.
  using Progress = std::function<void(qint64 received, qint64 total)>;
  // None: the file is complete at the path; else the failure's text.
  using Done = std::function<void(std::optional<QString> error)>;

  struct Request {
    QUrl url;
    QString path;
    qint64 maxBytes = 0;
  };

  virtual ~UpdateDownloader() = default;

  virtual TransferId start(const Request& request, QObject* context, Progress progress, Done done) = 0;
  // Stops the transfer and removes what it wrote; an ended or unknown transfer is ignored.
  virtual void cancel(TransferId id) = 0;
};

}  // namespace zelvane::client
