/*
 * Appends formatted lines to a current file, moves to a new file when that one grows past a limit,
 * and reads the files back for a JSON export. initialize must succeed before write, getLogFiles or
 * exportLogs does any work. startNewFile is the one place that creates log files, shared by
 * initialize, rotate and clearLogs. formatLine and parseLine are two halves of one format, so a
 * change to the line layout must be made in both.
 */
#include "services/log/file_log_service.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "services/log/log_text.h"

namespace zelvane::client {
namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;
const QString kErrorSeparator = QStringLiteral(" - Error: ");
const QString kNotInitialized = QStringLiteral("File log service not initialized");

QString levelText(FileLogLevel level) {
  // Indexed by the enumerator's value, so the names must keep the order of FileLogLevel.
  static const char* const kNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
  return QLatin1String(kNames[int(level)]);
}

QString logFilePath(const QString& logDirectory, qint64 ms) {
  return QDir(logDirectory).filePath(QStringLiteral("zelvane_%1.log").arg(ms));
}

bool setError(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

// The export's object for one line; an empty object when the line is not a log line.
QJsonObject parseLine(const QString& line) {
  static const QRegularExpression pattern(QStringLiteral(R"(^\[([^\]]+)\] \[([^\]]+)\] \[([^\]]+)\] (.+)$)"));
  const QRegularExpressionMatch match = pattern.match(line);
  if (!match.hasMatch()) return {};
  QJsonObject object{{QStringLiteral("timestamp"), match.captured(1)},
                     {QStringLiteral("level"), match.captured(2).toLower()},
                     {QStringLiteral("module"), match.captured(3)}};
  const QString message = match.captured(4);
  // The first separator splits the text: "link down - Error: timeout" becomes message "link down"
  // and error "timeout".
  const qsizetype separator = message.indexOf(kErrorSeparator);
  if (separator < 0) {
    object.insert(QStringLiteral("message"), message);
  } else {
    object.insert(QStringLiteral("message"), message.left(separator));
    object.insert(QStringLiteral("error"), message.mid(separator + kErrorSeparator.size()));
  }
  return object;
}

}  // namespace

// logDirectory_ is built from the member, not the moved-from parameter, and so relies on
// applicationSupportDirectory_ being declared first.
FileLogService::FileLogService(QString applicationSupportDirectory, LogClock clock, qint64 rotationBytes)
    : applicationSupportDirectory_(std::move(applicationSupportDirectory)),
      logDirectory_(QDir(applicationSupportDirectory_).filePath(QStringLiteral("logs"))),
      clock_(std::move(clock)),
      rotationBytes_(rotationBytes) {}

FileLogService::~FileLogService() = default;

bool FileLogService::initialize(QString* error) {
  if (initialized_) return true;
  const QString failed = QStringLiteral("Failed to initialize file logging: ");
  // The parents with the usual modes; the logs folder itself for its owner only.
  QDir().mkpath(applicationSupportDirectory_);
  if (!QFileInfo(logDirectory_).isDir()) QDir().mkdir(logDirectory_, kOwnerFolder);
  if (!QFileInfo(logDirectory_).isDir()) {
    return setError(error, failed + QStringLiteral("Failed to create log directory: ") + logDirectory_);
  }
  // Also narrows a folder that existed before, which the mkdir above did not touch.
  QFile::setPermissions(logDirectory_, kOwnerFolder);
  if (!startNewFile()) {
    // startNewFile leaves the attempted number in lastFileMs_ even when it fails, so this names
    // the path that was tried.
    return setError(error,
                    failed + QStringLiteral("Failed to create log file: ") + logFilePath(logDirectory_, lastFileMs_));
  }
  initialized_ = true;
  return true;
}

QString FileLogService::currentLogFile() const { return file_ ? file_->fileName() : QString(); }

bool FileLogService::startNewFile() {
  // Microseconds become milliseconds. The maximum keeps names rising when two files start within
  // one millisecond or the clock steps back: with lastFileMs_ at 1000 and a clock of 1000400, the
  // result is 1001.
  lastFileMs_ = std::max(clock_() / 1000, lastFileMs_ + 1);
  // Opened through a local so that file_ changes only on success; the move then destroys the
  // previous QFile, which closes it.
  auto file = std::make_unique<QFile>(logFilePath(logDirectory_, lastFileMs_));
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append, kOwnerFile)) return false;
  file_ = std::move(file);
  return true;
}

QString FileLogService::formatLine(qint64 timeUs, FileLogLevel level, const QString& module, const QString& message,
                                   const QString& errorText) {
  QString line = QLatin1Char('[') + formatLogTime(timeUs, ' ') + QStringLiteral("] [") + levelText(level) +
                 QStringLiteral("] [") + sanitizeLogText(module) + QStringLiteral("] ") + sanitizeLogText(message);
  if (!errorText.isEmpty()) line += kErrorSeparator + sanitizeLogText(errorText);
  line += QLatin1Char('\n');
  return line;
}

void FileLogService::write(FileLogLevel level, const QString& module, const QString& message,
                           const QString& errorText) {
  // file_ is tested separately because clearLogs can leave it empty while initialized_ stays true.
  if (!initialized_ || level < minimumLevel_ || !file_) return;
  file_->write(formatLine(clock_(), level, module, message, errorText).toUtf8());
  file_->flush();
  // Checked after the write, so the line that crosses the limit stays whole in the old file.
  if (file_->size() > rotationBytes_) rotate();
}

void FileLogService::rotate() {
  // Without a new file nothing is deleted; lines keep going to the oversized file, and the next
  // one written tries again.
  if (!startNewFile()) return;
  QStringList files = getLogFiles();
  if (files.size() <= kFilesKeptAfterRotation) return;
  // The names hold milliseconds, so string order is age order while the numbers have equally many
  // digits. The file just started counts among those kept: with 7 files, indexes 0 and 1 are
  // removed.
  std::sort(files.begin(), files.end());
  for (qsizetype i = 0; i < files.size() - kFilesKeptAfterRotation; ++i) QFile::remove(files[i]);
}

QStringList FileLogService::getLogFiles(QString* error) const {
  if (!initialized_) {
    setError(error, kNotInitialized);
    return {};
  }
  const QDir folder(logDirectory_);
  QStringList paths;
  for (const QString& name :
       folder.entryList({QStringLiteral("*.log")}, QDir::Files | QDir::CaseSensitive, QDir::Name)) {
    paths.append(folder.filePath(name));
  }
  return paths;
}

QString FileLogService::exportLogs(QString* error) const {
  if (!initialized_) {
    setError(error, kNotInitialized);
    return {};
  }
  QJsonArray lines;
  for (const QString& path : getLogFiles()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      setError(error, QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
      return {};
    }
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      QJsonObject object = parseLine(line);
      if (!object.isEmpty()) lines.append(std::move(object));
    }
  }
  // The .json ending keeps exports out of getLogFiles, so later exports do not read them and
  // rotation and clearLogs do not delete them.
  QFile out(QDir(logDirectory_).filePath(QStringLiteral("export_%1.json").arg(clock_() / 1000)));
  // NewOnly makes a second export in the same millisecond fail instead of overwriting the first.
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerFile)) {
    setError(error, QStringLiteral("Cannot create ") + out.fileName() + QStringLiteral(": ") + out.errorString());
    return {};
  }
  const QByteArray document = QJsonDocument(lines).toJson();
  // A short write or failed flush removes the partial file, so no incomplete document is left
  // under an export name.
  if (out.write(document) != document.size() || !out.flush()) {
    setError(error, QStringLiteral("Cannot write ") + out.fileName() + QStringLiteral(": ") + out.errorString());
    out.remove();
    return {};
  }
  return out.fileName();
}

void FileLogService::clearLogs() {
  if (!initialize()) return;
  // Closed first because this file is among those to be deleted, and some platforms refuse to
  // remove an open file.
  file_.reset();
  for (const QString& path : getLogFiles()) QFile::remove(path);
  startNewFile();
}

}  // namespace zelvane::client
