/*
 * Streams installers over https into files, each with a byte limit, and reports how each transfer
 * ended. start registers a Transfer under a new id, and the signals of its reply drive the rest:
 * receive writes arriving bytes, fail notes an error and aborts, finish settles the result and
 * commits the file. The map of live transfers is the shared state. take removes an entry, so
 * whichever of finish and cancel comes first ends the transfer, and later calls with that id find
 * nothing.
 */
#include "services/update/qt_update_downloader.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslCertificate>

#include "services/cloud/cloud_tls.h"

namespace zelvane::client {

// Held by shared_ptr so that a callback which cancels its own transfer does not free the object
// still in use.
struct QtUpdateDownloader::Transfer {
  QPointer<QObject> context;
  QNetworkReply* reply = nullptr;
  std::unique_ptr<QSaveFile> file;
  Progress progress;
  Done done;
  qint64 maxBytes = 0;
  qint64 received = 0;
  std::optional<QString> error;  // the first failure; the reply is aborted after it
};

QtUpdateDownloader::QtUpdateDownloader(const QList<QSslCertificate>& extraRoots, std::chrono::milliseconds idleLimit,
                                       QObject* parent)
    : QObject(parent), tls_(cloudTlsConfiguration(extraRoots)), idleLimit_(idleLimit) {}

QtUpdateDownloader::~QtUpdateDownloader() {
  for (const auto& transfer : std::as_const(transfers_)) {
    // Disconnected before the abort, because abort emits finished, which would run finish and the
    // caller's callback during destruction.
    QObject::disconnect(transfer->reply, nullptr, this, nullptr);
    transfer->reply->abort();
    transfer->reply->deleteLater();
  }
}

UpdateDownloader::TransferId QtUpdateDownloader::start(const Request& request, QObject* context, Progress progress,
                                                       Done done) {
  const TransferId id = ++lastId_;
  // Queued, so the caller has the id from start before `done` runs; the call is dropped if
  // `context` is destroyed first.
  auto refuse = [context, done](QString error) {
    QMetaObject::invokeMethod(context, [done, error] { done(error); }, Qt::QueuedConnection);
  };
  if (request.url.scheme() != QLatin1String("https") || request.url.host().isEmpty()) {
    refuse(QStringLiteral("Refusing to download the installer over an insecure URL: %1").arg(request.url.toDisplayString()));
    return id;
  }
  // QSaveFile writes to a temporary file, so whatever is at request.path stays as it is until
  // commit.
  auto file = std::make_unique<QSaveFile>(request.path);
  if (!file->open(QIODevice::WriteOnly)) {
    refuse(QStringLiteral("Cannot write %1: %2").arg(request.path, file->errorString()));
    return id;
  }
  // Not runnable until it verified, whatever a file it replaces allowed.
  file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  QNetworkRequest outgoing(request.url);
  outgoing.setSslConfiguration(tls_);
  // A redirect ends the reply with its own status, so a 302 becomes "HTTP status 302" in finish
  // and the https test above cannot be bypassed by a Location header.
  outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  outgoing.setTransferTimeout(static_cast<int>(idleLimit_.count()));

  auto transfer = std::make_shared<Transfer>();
  transfer->context = context;
  transfer->reply = network_.get(outgoing);
  transfer->file = std::move(file);
  transfer->progress = std::move(progress);
  transfer->done = std::move(done);
  transfer->maxBytes = request.maxBytes;
  transfers_.insert(id, transfer);

  QNetworkReply* reply = transfer->reply;
  // This connection stays after the transfer has ended; cancel then finds no entry and does
  // nothing.
  QObject::connect(context, &QObject::destroyed, this, [this, id] { cancel(id); });
  // Refuses on the announced length before the body is fetched. With no Content-Length, `known` is
  // false and the limit in receive decides.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, id, reply] {
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const auto found = transfers_.find(id);
    if (known && found != transfers_.end() && announced > (*found)->maxBytes) {
      fail(id, QStringLiteral("The installer is larger than %1 bytes").arg((*found)->maxBytes));
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, this, [this, id] { receive(id); });
  QObject::connect(reply, &QNetworkReply::downloadProgress, this, [this, id](qint64 received, qint64 total) {
    const auto found = transfers_.find(id);
    if (found == transfers_.end() || (*found)->error || !(*found)->context) return;
    const std::shared_ptr<Transfer> transfer = *found;
    // Qt's count can run ahead of what receive has taken, so the smaller number is reported.
    // `total` is -1 when the length is unknown.
    if (transfer->progress) transfer->progress(std::min(received, transfer->received), total);
  });
  QObject::connect(reply, &QNetworkReply::finished, this, [this, id] { finish(id); });
  return id;
}

void QtUpdateDownloader::receive(TransferId id) {
  const auto found = transfers_.find(id);
  if (found == transfers_.end() || (*found)->error) return;
  Transfer& transfer = **found;
  const int status = transfer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 0 && (status < 200 || status > 299)) return;  // the body of an error page is not kept
  // Asks for one byte more than the limit still allows, so an excess shows without reading it all.
  // With maxBytes 100 and 100 received, it reads at most 1 byte: none means the file fits exactly,
  // one makes 101 and fails before being written.
  const QByteArray bytes = transfer.reply->read(transfer.maxBytes + 1 - transfer.received);
  transfer.received += bytes.size();
  if (transfer.received > transfer.maxBytes) {
    return fail(id, QStringLiteral("The installer is larger than %1 bytes").arg(transfer.maxBytes));
  }
  if (transfer.file->write(bytes) != bytes.size()) {
    fail(id, QStringLiteral("Cannot write %1: %2").arg(transfer.file->fileName(), transfer.file->errorString()));
  }
}

// The error is stored before the abort because finished can arrive inside abort, and finish would
// otherwise report the cancellation instead of the cause. The entry may be gone on return, so
// callers must not use the Transfer afterwards.
void QtUpdateDownloader::fail(TransferId id, QString error) {
  const auto found = transfers_.find(id);
  if (found == transfers_.end() || (*found)->error) return;
  (*found)->error = std::move(error);
  (*found)->reply->abort();  // finished follows
}

void QtUpdateDownloader::finish(TransferId id) {
  // Picks up bytes still waiting in the reply. It has to come before take, since receive looks the
  // transfer up in the map.
  receive(id);
  std::shared_ptr<Transfer> transfer = take(id);
  if (!transfer) return;
  QNetworkReply* reply = transfer->reply;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  std::optional<QString> error = transfer->error;
  // Errors from ContentAccessDenied upwards mirror an HTTP status, so a 404 is left to the next
  // test and reads "HTTP status 404". An unreachable host has no status, and a connection lost in
  // a 200 answer has a good one; both are reported here with Qt's text.
  if (!error && reply->error() != QNetworkReply::NoError && (!status.isValid() || reply->error() < QNetworkReply::ContentAccessDenied ||
                                                             (status.toInt() >= 200 && status.toInt() <= 299))) {
    error = QStringLiteral("Download failed: %1").arg(reply->errorString());
  }
  if (!error && (status.toInt() < 200 || status.toInt() > 299)) {
    error = QStringLiteral("Download failed: HTTP status %1").arg(status.toInt());
  }
  // Moves the temporary file to its final name, so it comes after the other tests; it also fails
  // if an earlier write did.
  if (!error && !transfer->file->commit()) {
    error = QStringLiteral("Cannot write %1: %2").arg(transfer->file->fileName(), transfer->file->errorString());
  }
  if (transfer->context) transfer->done(error);
}

// Disconnecting here keeps the abort in cancel from entering finish. The reply is deleted later
// because this can run inside one of its own signals.
std::shared_ptr<QtUpdateDownloader::Transfer> QtUpdateDownloader::take(TransferId id) {
  std::shared_ptr<Transfer> transfer = transfers_.take(id);
  if (!transfer) return nullptr;
  QObject::disconnect(transfer->reply, nullptr, this, nullptr);
  transfer->reply->deleteLater();
  // A QSaveFile destroyed without commit removes its temporary file.
  if (transfer->error) transfer->file->cancelWriting();
  return transfer;
}

// Ends the transfer without calling `done`.
void QtUpdateDownloader::cancel(TransferId id) {
  std::shared_ptr<Transfer> transfer = take(id);
  if (!transfer) return;
  transfer->reply->abort();
  transfer->file->cancelWriting();
}

}  // namespace zelvane::client
