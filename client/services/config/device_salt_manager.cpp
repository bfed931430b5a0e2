/*
 * Keeps one UUID per installation in a file and derives a short salt from it by hashing.
 * getDeviceSalt asks getDeviceUuid, which tries the value in memory, then the file, then creates a
 * UUID and saves it. A value stays in memory for the life of the object, so later changes to the
 * file go unnoticed until a new object is made.
 */
#include "services/config/device_salt_manager.h"

#include <utility>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include "build_settings.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("DeviceSaltManager");

}  // namespace

DeviceSaltManager::DeviceSaltManager(Log& log, QString configFolder)
    : log_(log),
      configFolder_(std::move(configFolder)),
      path_(configFolder_ + QStringLiteral("/device_salt_uuid.txt")) {}

bool DeviceSaltManager::isValidUuid(const QString& text) {
  // The fixed 4 is the version digit and [89ab] the variant digit, so a well-formed UUID of
  // another version is refused.
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern.match(text.trimmed()).hasMatch();
}

QString DeviceSaltManager::saltOf(const QString& deviceUuid) {
  // The text is hashed as it stands: the same UUID in upper and in lower case gives two different
  // salts.
  const QByteArray material =
      deviceUuid.toUtf8() +
      QByteArray(build::kConfigSalt.data(), static_cast<qsizetype>(build::kConfigSalt.size()));
  // The hash has 64 hexadecimal digits; the 16 kept stand for its first 8 bytes.
  return QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex().left(16));
}

std::optional<QString> DeviceSaltManager::readUuidFile() {
  QFile file(path_);
  if (!file.exists()) {
    log_.debug(kModule, QStringLiteral("UUID file does not exist: ") + path_);
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    log_.error(kModule, QStringLiteral("Failed to load UUID from file"), file.errorString());
    return std::nullopt;
  }
  // A UUID is 36 characters; more is not a UUID file, and is not read whole.
  const QString content = QString::fromUtf8(file.read(4096)).trimmed();
  if (content.isEmpty()) {
    log_.warning(kModule, QStringLiteral("UUID file is empty: ") + path_);
    return std::nullopt;
  }
  if (!isValidUuid(content)) {
    log_.warning(kModule, QStringLiteral("UUID file holds no valid UUID, a new one replaces it: ") + path_);
    return std::nullopt;
  }
  log_.debug(kModule, QStringLiteral("UUID loaded from file: ") + path_);
  // The trimmed text is returned, so a line end added to the file does not change the salt.
  return content;
}

bool DeviceSaltManager::saveUuidFile(const QString& uuid) {
  const auto ownerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  QString error;
  // Permissions are set only on a folder created here; an existing one keeps its own.
  if (!QDir(configFolder_).exists() &&
      (!QDir().mkpath(configFolder_) || !QFile::setPermissions(configFolder_, ownerOnlyFolder))) {
    error = QStringLiteral("cannot create the folder ") + configFolder_;
  } else {
    QSaveFile file(path_);
    // QSaveFile writes to a temporary file that replaces the old one only at commit, so a failed
    // step leaves the old file as it was. Permissions are narrowed before the UUID is written.
    // Latin-1 has one byte per character, so a full write returns uuid.size().
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(uuid.toLatin1()) != uuid.size() || !file.commit()) {
      error = file.errorString();
    }
  }
  if (!error.isEmpty()) {
    log_.error(kModule, QStringLiteral("Failed to save UUID to file"), error);
    return false;
  }
  log_.debug(kModule, QStringLiteral("UUID saved to file: ") + path_);
  return true;
}

std::optional<QString> DeviceSaltManager::getDeviceUuid() {
  if (cached_) {
    log_.debug(kModule, QStringLiteral("Using cached device UUID"));
    return cached_;
  }
  if (std::optional<QString> stored = readUuidFile()) {
    cached_ = std::move(stored);
    return cached_;
  }
  // createUuid makes a random version-4 UUID, and without braces its text passes isValidUuid at
  // the next start.
  const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (!saveUuidFile(created)) {
    log_.error(kModule, QStringLiteral("Failed to get device UUID"));
    return std::nullopt;
  }
  // Remembered only after the save succeeded; after a failure the next call starts over with the
  // file.
  cached_ = created;
  log_.info(kModule, QStringLiteral("New device UUID generated and saved"));
  return cached_;
}

std::optional<QString> DeviceSaltManager::getDeviceSalt() {
  const std::optional<QString> uuid = getDeviceUuid();
  if (!uuid) {
    log_.error(kModule, QStringLiteral("Failed to generate device salt"));
    return std::nullopt;
  }
  log_.debug(kModule, QStringLiteral("Device salt generated successfully"));
  return saltOf(*uuid);
}

}  // namespace zelvane::client
