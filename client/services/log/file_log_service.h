#pragma once

// The client's log files: one text line per entry, appended to the current file of the "logs"
// folder in the application-support directory (the client's per-user data folder).
//
// Files are "zelvane_<milliseconds since the epoch>.log" (0600, the folder 0700). Every run starts
// its own file at initialize(); after a write that leaves the current file larger than the
// rotation size a new file is started and all but the newest kFilesKeptAfterRotation files (by
// name) are deleted. Only a rotation deletes files this way, so files of earlier runs stay until
// one happens (or clearLogs). Each line is flushed when it is written: a crash loses no line.
//
// Line: "[2024-03-05 14:07:09.042] [ERROR] [Backend] message - Error: error text", the time local,
// with three more digits when the microseconds are not zero; module, message and error are
// sanitised (sanitizeLogText: one line, each field at most kMaxLogFieldBytes).
//
// UI thread only. Writing never fails its caller: write, rotation and clean-up failures are
// ignored, and nothing is written before initialize() succeeded.

#include <memory>

#include <QFile>
#include <QString>
#include <QStringList>

#include "services/log/log_clock.h"

namespace zelvane::client {

enum class FileLogLevel { Debug, Info, Warning, Error, Critical };

class FileLogService {
 public:
  static constexpr qint64 kDefaultRotationBytes = 10 * 1024 * 1024;
  static constexpr int kFilesKeptAfterRotation = 5;

  // `applicationSupportDirectory`: the client's per-user data folder (on Linux the
  // AppDataLocation of "com.zelvane"/"zelvane_client"); the files go to its "logs" folder. A file
  // larger than `rotationBytes` after a write is rotated.
  explicit FileLogService(QString applicationSupportDirectory, LogClock clock = systemLogClock,
                          qint64 rotationBytes = kDefaultRotationBytes);
  ~FileLogService();
  FileLogService(const FileLogService&) = delete;
  FileLogService& operator=(const FileLogService&) = delete;

  // Creates the logs folder and this run's file. Once it succeeded, later calls return true at
  // once; after a failure (false, `error` says why: "Failed to initialize file logging: ...") the
  // next call tries again.
  bool initialize(QString* error = nullptr);
  bool isInitialized() const { return initialized_; }

  // Lines below this level are not written; info unless set.
  FileLogLevel minimumLevel() const { return minimumLevel_; }
  void setMinimumLevel(FileLogLevel level) { minimumLevel_ = level; }

  QString logDirectory() const { return logDirectory_; }
  // The file lines go to now; empty before initialize() succeeded.
  QString currentLogFile() const;

  // `errorText`: the text of an error value that goes with the message, when there is one.
  void write(FileLogLevel level, const QString& module, const QString& message, const QString& errorText = {});
  void debug(const QString& module, const QString& message) { write(FileLogLevel::Debug, module, message); }
  void info(const QString& module, const QString& message) { write(FileLogLevel::Info, module, message); }
  void warning(const QString& module, const QString& message, const QString& errorText = {}) {
    write(FileLogLevel::Warning, module, message, errorText);
  }
  void error(const QString& module, const QString& message, const QString& errorText = {}) {
    write(FileLogLevel::Error, module, message, errorText);
  }
  void critical(const QString& module, const QString& message, const QString& errorText = {}) {
    write(FileLogLevel::Critical, module, message, errorText);
  }

  // Paths of the folder's files whose names end in ".log", by name. Empty when not initialised
  // (`error`: "File log service not initialized") or when the folder cannot be read.
  QStringList getLogFiles(QString* error = nullptr) const;

  // Writes every line of every log file as one JSON array to "<logs folder>/export_<ms>.json"
  // (0600) and returns its path: objects {"timestamp", "level" (lower case), "module", "message"}
  // and "error" when the line has one; lines that are not log lines are left out. Empty on
  // failure, `error` says why.
  QString exportLogs(QString* error = nullptr) const;

  // Initialises when that has not happened, deletes every log file and starts a new one.
  // Failures are ignored.
  void clearLogs();

  // One line of a log file, with its line feed.
  static QString formatLine(qint64 timeUs, FileLogLevel level, const QString& module, const QString& message,
                            const QString& errorText);

 private:
  // Makes a new, empty current file; false (and the current file kept) when it cannot be created.
  bool startNewFile();
  void rotate();

  const QString applicationSupportDirectory_;
  const QString logDirectory_;
  const LogClock clock_;
  const qint64 rotationBytes_;
  FileLogLevel minimumLevel_ = FileLogLevel::Info;
  bool initialized_ = false;
  std::unique_ptr<QFile> file_;
  // The milliseconds in the newest file's name: a new file never takes the name of the last one.
  qint64 lastFileMs_ = 0;
};

}  // namespace zelvane::client
