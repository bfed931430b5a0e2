/*
 * Checks the log file service on real files in a temporary folder: the form of a line, the level
 * threshold, file names and permissions, rotation, export and clearing. Each test makes a service
 * with a clock that returns a field of the test class, so the times in lines and file names are
 * known exactly and move only when a test moves them. A service has to be initialized before it
 * writes; after that the tests read its files back while it is still alive, so lines must reach
 * the file without waiting for it to close. Old files are put in place before initialize() to
 * stand for earlier runs.
 */
#include "services/log/file_log_service.h"

#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "services/log/log_test_support.h"

using namespace zelvane::client;
using testing::kLogTestTimeText;
using testing::kLogTestTimeUs;
using testing::readLines;

// Needed for the level column in the test data; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(zelvane::client::FileLogLevel)

namespace {

constexpr QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The owner's, group's and others' permissions of `path`.
QFileDevice::Permissions modeOf(const QString& path) {
  // Qt also reports what the current user may do, in the bits 0x0700. The mask drops them, so a
  // file with mode 0600, reported as 0x6600 to its owner, compares as 0x6000.
  return QFileInfo(path).permissions() & QFileDevice::Permissions(0x7077);
}

// A log file of an earlier run, named after `ms`.
QString addOldFile(const QString& logDirectory, qint64 ms, const QByteArray& content = {}) {
  // The log folder does not exist before a service is initialized, so it is made here.
  QDir().mkpath(logDirectory);
  QFile file(QDir(logDirectory).filePath(QStringLiteral("zelvane_%1.log").arg(ms)));
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(content);
  return file.fileName();
}

// Drops the folder, so that the expected lists can be written as plain names.
QStringList fileNames(const QStringList& paths) {
  QStringList names;
  for (const QString& path : paths) names.append(QFileInfo(path).fileName());
  return names;
}

}  // namespace

class FileLogServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A fresh folder and the clock set back, because some tests move it forward.
  void init() {
    QVERIFY(dir_.emplace().isValid());
    now_ = kLogTestTimeUs;
  }
  void cleanup() { dir_.reset(); }

  void formatsLines_data();
  void formatsLines();
  void writesFromTheMinimumLevelOneLineEach_data();
  void writesFromTheMinimumLevelOneLineEach();
  void startsOwnFileEachRunForItsOwner();
  void rotatesAboveTheLimitKeepingTheNewestFive();
  void exportsEveryLogLineAsJson();
  void clearDeletesLogFilesAndStartsANewOne();
  void refusesUntilInitialized();

 private:
  // The clock reads `now_` at each call, so a test can move time under a running service. The
  // service depends on this object, which outlives the locals that hold it.
  FileLogService make(qint64 rotationBytes = FileLogService::kDefaultRotationBytes) {
    return FileLogService(
        dir_->path(), [this] { return now_; }, rotationBytes);
  }
  QString logDirectory() const { return dir_->filePath(QStringLiteral("logs")); }

  std::optional<QTemporaryDir> dir_;
  qint64 now_ = kLogTestTimeUs;
};

void FileLogServiceTest::formatsLines_data() {
  QTest::addColumn<qint64>("timeUs");
  QTest::addColumn<FileLogLevel>("level");
  QTest::addColumn<QString>("module");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("expected");
  // The start of a line whose time has no microseconds beyond the millisecond.
  const QString at = '[' + kLogTestTimeText + "] ";
  QTest::newRow("debug") << kLogTestTimeUs << FileLogLevel::Debug << "App"
                         << "Tick"
                         << "" << at + "[DEBUG] [App] Tick\n";
  QTest::newRow("info") << kLogTestTimeUs << FileLogLevel::Info << "App"
                        << "Started"
                        << "" << at + "[INFO] [App] Started\n";
  QTest::newRow("warning") << kLogTestTimeUs << FileLogLevel::Warning << "Tray"
                           << "No tray"
                           << "" << at + "[WARNING] [Tray] No tray\n";
  // Only a line with an error value gets the " - Error: " part; the rows with an empty one end
  // after the message.
  QTest::newRow("error with an error value") << kLogTestTimeUs << FileLogLevel::Error << "Backend"
                                             << "Start failed"
                                             << "timeout" << at + "[ERROR] [Backend] Start failed - Error: timeout\n";
  QTest::newRow("critical") << kLogTestTimeUs << FileLogLevel::Critical << "App"
                            << "Gone"
                            << "" << at + "[CRITICAL] [App] Gone\n";
  // Seven microseconds past .042 gives six decimals, .042007; with a remainder of zero three
  // decimals are written.
  QTest::newRow("microseconds when not zero") << kLogTestTimeUs + 7 << FileLogLevel::Info << "App"
                                              << "x"
                                              << ""
                                              << "[2024-03-05 14:07:09.042007] [INFO] [App] x\n";
  // Line breaks in the module, message and error become a backslash and a letter, so no field can
  // break the line in two.
  QTest::newRow("every field escaped") << kLogTestTimeUs << FileLogLevel::Error << "A\nB"
                                       << "a\nb"
                                       << "c\rd" << at + "[ERROR] [A\\nB] a\\nb - Error: c\\rd\n";
}

void FileLogServiceTest::formatsLines() {
  QFETCH(qint64, timeUs);
  QFETCH(FileLogLevel, level);
  QFETCH(QString, module);
  QFETCH(QString, message);
  QFETCH(QString, error);
  QFETCH(QString, expected);
  QCOMPARE(FileLogService::formatLine(timeUs, level, module, message, error), expected);
}

void FileLogServiceTest::writesFromTheMinimumLevelOneLineEach_data() {
  QTest::addColumn<int>("minimum");  // -1: left as it is
  QTest::addColumn<QStringList>("written");
  // Nothing sets a level in this row, so it fixes the default: debug lines are left out.
  QTest::newRow("info unless set") << -1 << QStringList{"INFO", "WARNING", "ERROR", "CRITICAL"};
  QTest::newRow("warning") << int(FileLogLevel::Warning) << QStringList{"WARNING", "ERROR", "CRITICAL"};
  QTest::newRow("debug") << int(FileLogLevel::Debug) << QStringList{"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
}

void FileLogServiceTest::writesFromTheMinimumLevelOneLineEach() {
  QFETCH(int, minimum);
  QFETCH(QStringList, written);
  FileLogService log = make();
  QVERIFY(log.initialize());
  if (minimum >= 0) log.setMinimumLevel(FileLogLevel(minimum));
  // A message that tries to look like a second line stays in its own.
  const QString message = QStringLiteral("one\n[2024-01-01 00:00:00.000] [INFO] [App] forged");
  // The same message at each level, so the level word alone tells which calls were written.
  log.debug("App", message);
  log.info("App", message);
  log.warning("App", message);
  log.error("App", message);
  log.critical("App", message);
  QStringList expected;
  for (const QString& level : written) {
    expected.append('[' + kLogTestTimeText + "] [" + level +
                    "] [App] one\\n[2024-01-01 00:00:00.000] [INFO] [App] forged");
  }
  // A raw line break in the message would give more lines than expected here, two for each call.
  QCOMPARE(readLines(log.currentLogFile()), expected);
}

void FileLogServiceTest::startsOwnFileEachRunForItsOwner() {
  // Files of earlier runs are only removed by a rotation, not by a start.
  for (qint64 ms = 1600000000001; ms <= 1600000000006; ++ms) addOldFile(logDirectory(), ms);
  QString firstFile;
  {
    // The inner block ends the first run before the second service starts on the same folder.
    FileLogService first = make();
    QVERIFY(first.initialize());
    first.info("App", "first run");
    firstFile = first.currentLogFile();
  }
  // One second in microseconds. File names carry milliseconds, so the second name is higher by
  // 1000.
  now_ += 1000000;
  FileLogService second = make();
  QVERIFY(second.initialize());
  // Initializing again succeeds and must not start another file; the count below would show it.
  QVERIFY(second.initialize());
  second.info("App", "second run");

  QCOMPARE(QFileInfo(firstFile).fileName(), QStringLiteral("zelvane_%1.log").arg(kLogTestTimeUs / 1000));
  QCOMPARE(QFileInfo(second.currentLogFile()).fileName(),
           QStringLiteral("zelvane_%1.log").arg(kLogTestTimeUs / 1000 + 1000));
  // Six old files and one for each of the two runs. More than five may lie there, since a start
  // removes none.
  QCOMPARE(second.getLogFiles().size(), 8);
  QCOMPARE(readLines(firstFile).size(), 1);
  QCOMPARE(readLines(second.currentLogFile()).size(), 1);
  // Only the owner may enter the folder or read the files, as logs can hold private details.
  QCOMPARE(modeOf(logDirectory()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QCOMPARE(modeOf(firstFile), kOwnerReadWrite);
  QCOMPARE(modeOf(second.currentLogFile()), kOwnerReadWrite);
}

void FileLogServiceTest::rotatesAboveTheLimitKeepingTheNewestFive() {
  for (qint64 ms = 1600000000001; ms <= 1600000000005; ++ms) addOldFile(logDirectory(), ms);
  // The length of one line in UTF-8 bytes, as it is in the file, so the limit below is exactly two
  // lines.
  const qint64 lineBytes = FileLogService::formatLine(now_, FileLogLevel::Info, "App", "line", {}).toUtf8().size();
  FileLogService log = make(2 * lineBytes);
  QVERIFY(log.initialize());
  const QString firstFile = log.currentLogFile();
  log.info("App", "line");
  log.info("App", "line");
  QCOMPARE(log.currentLogFile(), firstFile);  // at the limit, not above it
  // Five old files and the current one: the limit on their number is applied by a rotation only,
  // and none has happened yet.
  QCOMPARE(log.getLogFiles().size(), 6);

  log.info("App", "line");  // above: the next line goes to a new file, the two oldest of seven go
  // The clock has not moved, so the time alone would give the first file's name again; the service
  // has to find a different one.
  QVERIFY(log.currentLogFile() != firstFile);
  log.info("App", "line");
  // The line that went above the limit stays in the old file, and only the one after it opens the
  // new file's content.
  QCOMPARE(readLines(firstFile).size(), 3);
  QCOMPARE(readLines(log.currentLogFile()).size(), 1);
  // Five old, the first and the new file make seven; without the two oldest, those ending in 1 and
  // 2, five are left, listed from oldest to newest.
  QCOMPARE(fileNames(log.getLogFiles()),
           (QStringList{"zelvane_1600000000003.log", "zelvane_1600000000004.log", "zelvane_1600000000005.log",
                        QFileInfo(firstFile).fileName(), QFileInfo(log.currentLogFile()).fileName()}));
}

void FileLogServiceTest::exportsEveryLogLineAsJson() {
  // Holds an empty line and a text that is no log line, both of which the export passes over. The
  // last line has the error mark twice: the first one splits it, so the message is "a" and the
  // error "b - Error: c".
  addOldFile(logDirectory(), 1600000000001,
             "[2020-09-13 20:26:40.001] [WARNING] [Tray] No tray\n\nnot a log line\n"
             "[2020-09-13 20:26:40.002] [ERROR] [Api] a - Error: b - Error: c\n");
  FileLogService log = make();
  QVERIFY(log.initialize());
  log.debug("App", "not written");
  // Brackets in the message must not be read as another level or module field.
  log.info("App", "Connected [gw-1]");
  log.error("Backend", "Start failed", "timeout");

  QString error;
  const QString path = log.exportLogs(&error);
  // The name takes the clock in milliseconds, and the file lies in the log folder itself, which is
  // why the later export below could pick it up by mistake.
  QCOMPARE(path, logDirectory() + QStringLiteral("/export_%1.json").arg(now_ / 1000));
  QCOMPARE(modeOf(path), kOwnerReadWrite);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QJsonArray expected = QJsonDocument::fromJson(R"([
    {"timestamp": "2020-09-13 20:26:40.001", "level": "warning", "module": "Tray", "message": "No tray"},
    {"timestamp": "2020-09-13 20:26:40.002", "level": "error", "module": "Api", "message": "a",
     "error": "b - Error: c"},
    {"timestamp": "2024-03-05 14:07:09.042", "level": "info", "module": "App", "message": "Connected [gw-1]"},
    {"timestamp": "2024-03-05 14:07:09.042", "level": "error", "module": "Backend", "message": "Start failed",
     "error": "timeout"}
  ])")
                                  .array();
  // Arrays compare in order, so this also proves that the older file's lines come before the
  // current run's.
  QCOMPARE(QJsonDocument::fromJson(file.readAll()).array(), expected);

  // The export is no log file: a later export holds the same lines.
  now_ += 1000000;
  QFile again(log.exportLogs());
  QVERIFY(again.fileName() != path);
  QVERIFY(again.open(QIODevice::ReadOnly));
  QCOMPARE(QJsonDocument::fromJson(again.readAll()).array(), expected);
}

void FileLogServiceTest::clearDeletesLogFilesAndStartsANewOne() {
  addOldFile(logDirectory(), 1600000000001, "[2020-09-13 20:26:40.001] [INFO] [App] old\n");
  FileLogService log = make();
  QVERIFY(log.initialize());
  log.info("App", "before");
  const QString before = log.currentLogFile();

  log.clearLogs();
  // Both files are gone, also the one being written to, and the only one left is the new current
  // file.
  QCOMPARE(log.getLogFiles(), QStringList{log.currentLogFile()});
  // Again the clock stands still, so the new file needs a name of its own even though the old one
  // was deleted.
  QVERIFY(log.currentLogFile() != before);
  log.info("App", "after");
  QCOMPARE(readLines(log.currentLogFile()), QStringList{'[' + kLogTestTimeText + "] [INFO] [App] after"});
}

void FileLogServiceTest::refusesUntilInitialized() {
  FileLogService log = make();
  // Must be dropped quietly: the check at the end of this part shows that not even the folder was
  // created.
  log.info("App", "dropped");
  QString error;
  QCOMPARE(log.getLogFiles(&error), QStringList());
  QCOMPARE(error, QStringLiteral("File log service not initialized"));
  error.clear();
  QCOMPARE(log.exportLogs(&error), QString());
  QCOMPARE(error, QStringLiteral("File log service not initialized"));
  QVERIFY(!QFileInfo::exists(logDirectory()));

  // A file where the application folder should be: nothing can be created below it.
  QFile blocker(dir_->filePath("blocked"));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  // The application folder is given as the path of a plain file, so making "logs" below it fails
  // on any account, even one that may write everywhere.
  FileLogService blocked(blocker.fileName(), [this] { return now_; });
  QVERIFY(!blocked.initialize(&error));
  // The text names the step that failed and the full path, so a user can see which folder is the
  // problem.
  QCOMPARE(error, "Failed to initialize file logging: Failed to create log directory: " + blocker.fileName() + "/logs");
  // A failed start leaves no current file, the same as before initialize().
  QCOMPARE(blocked.currentLogFile(), QString());
}

QTEST_GUILESS_MAIN(FileLogServiceTest)
#include "file_log_service_test.moc"
