#pragma once

// The application's UpdateDownloader: QNetworkAccessManager over TLS verified against the
// system's roots plus `extraRoots`, written through a QSaveFile (committed only when the whole
// answer arrived), redirects handed back as failures. A transfer with no byte for `idleLimit`
// is aborted.

#include <chrono>
#include <memory>

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include "services/update/update_downloader.h"

class QNetworkReply;
class QSaveFile;
class QSslCertificate;

namespace zelvane::client {

class QtUpdateDownloader final : public QObject, public UpdateDownloader {
  Q_OBJECT

 public:
  explicit QtUpdateDownloader(const QList<QSslCertificate>& extraRoots = {},
                              std::chrono::milliseconds idleLimit = std::chrono::minutes(10), QObject* parent = nullptr);
  ~QtUpdateDownloader() override;

  TransferId start(const Request& request, QObject* context, Progress progress, Done done) override;
  void cancel(TransferId id) override;

 private:
  struct Transfer;

  void receive(TransferId id);
  void finish(TransferId id);
  void fail(TransferId id, QString error);
  std::shared_ptr<Transfer> take(TransferId id);

  QNetworkAccessManager network_;
  QSslConfiguration tls_;
  std::chrono::milliseconds idleLimit_;
  TransferId lastId_ = 0;
  QHash<TransferId, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace zelvane::client
