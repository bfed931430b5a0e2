#pragma once

// One update as the update service offers it and as the client keeps it: the offer (version,
// installer address, digest, Ed25519 signature, release notes per language, forced or not) and the
// client's own progress with it (status, downloaded file, progress, last check, last failure).
// The service's answer is read only for the offer's keys; status, file, progress and error come
// only from the client's saved record ("update_info" in the preferences).

#include <optional>
#include <utility>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace zelvane::client {

enum class UpdateStatus { None, Checking, Available, Downloading, Downloaded, Installing, Installed, Failed, Skipped, Cancelled };

// "none", "checking", ... ; an unknown name reads as None.
QString updateStatusName(UpdateStatus status);
UpdateStatus updateStatusFromName(const QString& name);

struct UpdateInfo {
  static inline const QString kPreferenceKey = QStringLiteral("update_info");

  bool updateAvailable = false;
  std::optional<QString> version;
  std::optional<QString> downloadUrl;
  std::optional<QString> hash;
  std::optional<QString> hashType;
  std::optional<QString> signature;  // standard Base64 Ed25519 signature over the installer
  QList<std::pair<QString, QString>> releaseNotes;  // locale name -> text, in the answer's order
  bool forceUpdate = false;
  UpdateStatus status = UpdateStatus::None;
  std::optional<QString> localFilePath;
  std::optional<QDateTime> lastCheckTime;  // local time
  int skipCount = 0;
  double downloadProgress = 0.0;  // 0.0 - 1.0
  std::optional<qint64> fileSize;
  std::optional<QString> errorMessage;

  // No update, or version, address, digest and digest type all given.
  bool isValid() const;
  bool canDownload() const;  // available, valid, status Available or Failed
  bool canInstall() const;   // available, status Downloaded, a file

  // The notes for `localeName` ("en", "zh", "zh_CN" falls back to "zh"), else "zh", else the first;
  // empty when there are none.
  QString releaseNotesFor(const QString& localeName) const;

  // The update service's answer: only the offer's keys are read; an answer saying
  // "updateAvailable" gets status Available.
  static UpdateInfo fromServiceAnswer(const QJsonObject& answer);
  // The client's own saved record, every key.
  static UpdateInfo fromSavedRecord(const QJsonObject& record);
  QJsonObject toJson() const;

  // The same from and to JSON text. A QJsonObject sorts its keys; these keep the release notes in
  // the order of the text. Text that is no JSON object reads as the empty record.
  static UpdateInfo fromServiceAnswerText(const QByteArray& body);
  static UpdateInfo fromSavedText(const QByteArray& text);
  QByteArray toJsonText() const;

  bool operator==(const UpdateInfo&) const = default;
};

}  // namespace zelvane::client
