/*
 * Tests LogService together with a real FileLogService in a temporary directory and, where rows
 * matter, a LogListModel. An entry goes into the service's memory list, is announced by entryAdded
 * and, if its level passes, is written to the file; the export holds what the file got. Both
 * loggers take their time from now_, so a test sets the moment by changing that field. The
 * expected texts need a local zone of UTC+8.
 */
#include "services/log/log_service.h"

#include <memory>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "services/log/log_list_model.h"
#include "services/log/log_test_support.h"

using namespace zelvane::client;
using testing::kLogTestTimeText;
using testing::kLogTestTimeUs;
using testing::readLines;

class LogServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // emplace makes a new directory for each test function, so no log file carries over from the
    // one before.
    QVERIFY(dir_.emplace().isValid());
    now_ = kLogTestTimeUs;
    file_ = std::make_shared<FileLogService>(dir_->path(), [this] { return now_; });
  }
  void cleanup() {
    // The logger goes first, as resetting the QTemporaryDir deletes the directory with its
    // contents.
    file_.reset();
    dir_.reset();
  }

  void keepsTheNewest1000InMemory();
  void sendsEntriesToTheFileByLevel();
  void entriesAreOneLineInEveryForm();
  void clearEmptiesMemoryAndFiles();
  void logsAFailedExport();

 private:
  // The temporary is returned directly because a QObject can be neither copied nor moved; C++17
  // builds it straight in the caller's variable.
  LogService make() {
    return LogService(file_, [this] { return now_; });
  }

  std::optional<QTemporaryDir> dir_;
  std::shared_ptr<FileLogService> file_;
  qint64 now_ = kLogTestTimeUs;
};

void LogServiceTest::keepsTheNewest1000InMemory() {
  LogService log = make();
  // With the loop below this makes 1001 entries. It comes before the model and the spy, so the
  // model has to drop a row it started with, and the spy counts 1000 signals.
  log.info("App", "before the list");
  LogListModel model(log);
  QSignalSpy added(&log, &LogService::entryAdded);
  for (int i = 1; i <= 1000; ++i) log.info("App", QStringLiteral("message %1").arg(i));

  const QList<LogEntry> logs = log.logs();
  QCOMPARE(logs.size(), 1000);
  QCOMPARE(logs.first().message, QStringLiteral("message 1"));
  QCOMPARE(logs.last().message, QStringLiteral("message 1000"));
  QCOMPARE(added.size(), 1000);
  QCOMPARE(added.last().first().value<LogEntry>(), logs.last());
  QCOMPARE(model.rowCount(), 1000);
  // The model lists the newest first, the reverse of logs().
  QCOMPARE(model.index(0).data(LogListModel::MessageRole).toString(), QStringLiteral("message 1000"));
  QCOMPARE(model.index(999).data(LogListModel::MessageRole).toString(), QStringLiteral("message 1"));
}

void LogServiceTest::sendsEntriesToTheFileByLevel() {
  LogService log = make();
  QSignalSpy added(&log, &LogService::entryAdded);
  log.debug("App", "Tick");
  log.error("Backend", "Start failed", "timeout");

  QCOMPARE(added.size(), 2);
  // Memory keeps both levels and joins the error to the message with a colon, while the file gets
  // the error line alone and marks its error part.
  QCOMPARE(log.logs(), (QList<LogEntry>{{kLogTestTimeUs, LogLevel::Debug, "Tick", "App"},
                                        {kLogTestTimeUs, LogLevel::Error, "Start failed: timeout", "Backend"}}));
  QCOMPARE(readLines(file_->currentLogFile()),
           QStringList{'[' + kLogTestTimeText + "] [ERROR] [Backend] Start failed - Error: timeout"});
  QFile exported(log.exportLogs());
  QVERIFY(exported.open(QIODevice::ReadOnly));
  // The first exported object is the error, since the debug entry did not reach the file. Message
  // and error are still two fields here, unlike in memory.
  const QJsonObject line = QJsonDocument::fromJson(exported.readAll()).array().first().toObject();
  QCOMPARE(line.value("message").toString(), QStringLiteral("Start failed"));
  QCOMPARE(line.value("error").toString(), QStringLiteral("timeout"));
}

void LogServiceTest::entriesAreOneLineInEveryForm() {
  LogService log = make();
  LogListModel model(log);
  // Seven microseconds more give the text six decimals (.042007), while toJson keeps whole seconds
  // and time() milliseconds.
  now_ += 7;
  log.error("Backend", "bad\nanswer", "\x1b[2J");

  const LogEntry entry = log.logs().first();
  QCOMPARE(entry.message, QStringLiteral("bad\\nanswer: \\x1b[2J"));
  QCOMPARE(entry.toText(), QStringLiteral("[2024-03-05T14:07:09.042007] ERROR [Backend] bad\\nanswer: \\x1b[2J"));
  QCOMPARE(model.index(0).data(LogListModel::TextRole).toString(), entry.toText());
  QCOMPARE(entry.toJson(), (QJsonObject{{"timestamp", 1709618829},
                                        {"level", "error"},
                                        {"message", "bad\\nanswer: \\x1b[2J"},
                                        {"module", "Backend"}}));
  QCOMPARE(entry.time(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)));

  // The cut mark counts towards the cap of 8192 bytes: 8186 letters plus the 6 characters of "
  // [cut]".
  log.warning("App", QString(20000, 'a'));
  QCOMPARE(log.logs().last().message, QString(8186, 'a') + " [cut]");
}

void LogServiceTest::clearEmptiesMemoryAndFiles() {
  LogService log = make();
  log.info("App", "one");
  now_ += 1000000;
  // Taken before the clear, because logging goes on in another file: the old path must be gone
  // while the current one holds the new line.
  const QString before = file_->currentLogFile();
  LogListModel model(log);
  QSignalSpy cleared(&log, &LogService::logsCleared);

  log.clearLogs();
  QCOMPARE(cleared.size(), 1);
  // The clear is logged after the emptying, so one entry remains, not none.
  QCOMPARE(log.logs(), (QList<LogEntry>{{now_, LogLevel::Info, "Logs cleared", "LogService"}}));
  QCOMPARE(model.rowCount(), 1);
  QVERIFY(!QFileInfo::exists(before));
  QCOMPARE(file_->getLogFiles(), QStringList{file_->currentLogFile()});
  QCOMPARE(readLines(file_->currentLogFile()),
           QStringList{"[2024-03-05 14:07:10.042] [INFO] [LogService] Logs cleared"});
}

void LogServiceTest::logsAFailedExport() {
  // A file where the application folder should be: the file logger cannot start.
  QFile blocker(dir_->filePath("blocked"));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  LogService log(std::make_shared<FileLogService>(blocker.fileName()), [this] { return now_; });

  // A failed export returns an empty path and leaves its reason in memory, which works without the
  // file logger.
  QCOMPARE(log.exportLogs(), QString());
  QCOMPARE(log.logs(), (QList<LogEntry>{{now_, LogLevel::Error,
                                         "Failed to export logs: File log service not initialized", "LogService"}}));
}

QTEST_GUILESS_MAIN(LogServiceTest)
#include "log_service_test.moc"
