// The logs screen's list over a real LogService: which entries pass the level filter and the
// search (message or module, any case), newest first, new entries filtered as they come, and the
// copy text; the controller's copy, export and clear with what the bottom bar says.

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "services/log/log_filter_model.h"
#include "services/log/log_list_model.h"
#include "services/log/log_service.h"
#include "services/log/log_test_support.h"
#include "services/log/logs_controller.h"
#include "services/notification/message_bar.h"

using namespace zelvane::client;

namespace {

// One log entry to be written; plain C strings are enough, since the values are literals that live
// as long as the program.
struct Logged {
  LogLevel level;
  const char* module;
  const char* message;
};

// The entries every row starts with, oldest first.
const QList<Logged> kEntries{
    {LogLevel::Warning, "Backend", "Connection slow"},
    {LogLevel::Info, "ConnectionManager", "Connected"},
    {LogLevel::Warning, "Api", "Request timed out"},
    {LogLevel::Error, "WebSocket", "CONNECT refused"},
    {LogLevel::Warning, "CONNECTOR", "retrying"},
    {LogLevel::Debug, "App", "tick"},
};

// Reads the messages from the top row down, so a comparison checks the order as well as the choice
// of entries.
QStringList messages(const QAbstractItemModel& model) {
  QStringList shown;
  for (int row = 0; row < model.rowCount(); ++row) shown << model.index(row, 0).data(LogListModel::MessageRole).toString();
  return shown;
}

}  // namespace

// Nothing is replaced by a fake here except the clocks, the clipboard and the language: entries go
// from LogService through LogListModel to LogFilterModel, and the files are real ones in a
// temporary folder.
class LogFilterModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The tests do not initialize the file service themselves; the export test relies on LogService
  // having done it.
  void init() {
    QVERIFY(dir_.emplace().isValid());
    file_ = std::make_shared<FileLogService>(dir_->path(), [] { return testing::kLogTestTimeUs; });
    now_ = testing::kLogTestTimeUs;
    // Each reading moves the clock on by one second, so entries get different, rising times.
    log_ = std::make_unique<LogService>(file_, [this] { return now_ += 1000000; });
  }
  // The service lets go of the file service first, then the last share of that is dropped, and
  // only then is the folder with its files deleted.
  void cleanup() {
    log_.reset();
    file_.reset();
    dir_.reset();
  }

  void filtersByLevelAndSearch_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("no filter: all, newest first")
        << "" << "" << QStringList{"tick", "retrying", "CONNECT refused", "Request timed out", "Connected", "Connection slow"}
        << false;
    // "CONNECTOR" passes by its module and "Connection slow" by its message. "Connected" has the
    // word but is info, and "Request timed out" is a warning without the word.
    QTest::newRow("warning and conn: message or module, any case")
        << "warning" << "conn" << QStringList{"retrying", "Connection slow"} << true;
    QTest::newRow("only the level") << "warning" << ""
                                    << QStringList{"retrying", "Request timed out", "Connection slow"} << true;
    QTest::newRow("only the search") << "" << "CoNn"
                                     << QStringList{"retrying", "CONNECT refused", "Connected", "Connection slow"} << true;
    // Only "tick" has the level debug, and neither its message nor its module holds "conn". An
    // empty result still counts as filtered.
    QTest::newRow("nothing passes") << "debug" << "conn" << QStringList{} << true;
    // The filter does not know this name, so it shows the full list and must not claim to be
    // filtered.
    QTest::newRow("an unknown level is none") << "critical" << "" << QStringList{"tick", "retrying", "CONNECT refused",
                                                                                   "Request timed out", "Connected",
                                                                                   "Connection slow"}
                                              << false;
  }
  void filtersByLevelAndSearch() {
    QFETCH(QString, level);
    QFETCH(QString, search);
    QFETCH(QStringList, shown);
    QFETCH(bool, filtered);
    // Written before the list is made, so the model has to take over entries that were already
    // there.
    for (const Logged& entry : kEntries) log_->write(entry.level, entry.module, entry.message);
    LogListModel list(*log_);
    LogFilterModel filter;
    filter.setSourceModel(&list);
    filter.setLevel(level);
    filter.setSearchText(search);
    QCOMPARE(messages(filter), shown);
    QCOMPARE(filter.count(), shown.size());
    QCOMPARE(filter.filtered(), filtered);

    // Clears the level and the search together and brings back the six entries.
    filter.clearFilter();
    QCOMPARE(filter.count(), kEntries.size());
    QVERIFY(!filter.filtered());
  }

  void aNewEntryIsFilteredAsItComes() {
    LogListModel list(*log_);
    LogFilterModel filter;
    filter.setSourceModel(&list);
    filter.setLevel(QStringLiteral("warning"));
    filter.setSearchText(QStringLiteral("conn"));
    // Made after the filter is set, so it counts only changes caused by new entries.
    QSignalSpy count(&filter, &LogFilterModel::countChanged);
    log_->warning("Backend", "first connection");
    log_->info("Backend", "connection at info");
    log_->warning("Backend", "unrelated");
    log_->warning("Connector", "second");
    QCOMPARE(messages(filter), (QStringList{"second", "first connection"}));
    // Four entries came and two passed. The rejected ones must not signal, as the count stayed the
    // same.
    QCOMPARE(count.size(), 2);

    log_->clearLogs();  // leaves only its own "Logs cleared" at info
    QCOMPARE(filter.count(), 0);
  }

  void copyTextAndRowsOfACard() {
    // 09:05:03 in the suite's zone (UTC+8).
    const QDateTime at(QDate(2024, 3, 5), QTime(9, 5, 3, 250), Qt::LocalTime);
    // A service of its own with a fixed clock, in microseconds. The 250 milliseconds are in the
    // entry but do not appear in the texts below, which stop at seconds.
    LogService log(file_, [&] { return at.toMSecsSinceEpoch() * 1000; });
    log.info("LoginScreen", "x");
    LogListModel list(log);
    LogFilterModel filter;
    filter.setSourceModel(&list);
    const QModelIndex row = filter.index(0, 0);
    QCOMPARE(row.data(LogFilterModel::CopyTextRole).toString(), QStringLiteral("[09:05:03] [INFO] [LoginScreen] x"));
    QCOMPARE(row.data(LogFilterModel::TimeTextRole).toString(), QStringLiteral("09:05:03"));
    QCOMPARE(row.data(LogFilterModel::LevelNameRole).toString(), QStringLiteral("INFO"));
    // Compared as colours, so the case of the hex digits makes no difference.
    QCOMPARE(row.data(LogFilterModel::LevelColorRole).value<QColor>(), QColor(QStringLiteral("#05683E")));
    // The name under which a view's delegate reaches this role; a change here would break such
    // views without a compile error.
    QCOMPARE(filter.roleNames().value(LogFilterModel::CopyTextRole), QByteArray("copyText"));
  }

  void levelColours_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("colour");
    // Lower case, because QColor::name() returns its digits that way and the test compares text.
    QTest::newRow("debug") << "debug" << "#a7b1c2";
    QTest::newRow("info") << "info" << "#05683e";
    QTest::newRow("warning") << "warning" << "#ff8c00";
    QTest::newRow("error") << "error" << "#ef4444";
  }
  void levelColours() {
    QFETCH(QString, level);
    QFETCH(QString, colour);
    QCOMPARE(LogFilterModel::colorOf(level).name(), colour);
  }

  void copyPutsTheTextOnTheClipboardAndSaysSo_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("said");
    QTest::newRow("en") << true << "Log copied to clipboard";
    QTest::newRow("zh") << false << "日志已复制到剪贴板";
  }
  void copyPutsTheTextOnTheClipboardAndSaysSo() {
    QFETCH(bool, english);
    QFETCH(QString, said);
    MessageBar bar;
    QString clipboard;
    // The clipboard is a function handed in, so the test needs no real one and can run without a
    // GUI application.
    LogsController logs(*log_, bar, [english] { return english; }, [&](const QString& text) { clipboard = text; });
    logs.copy(QStringLiteral("[09:05:03] [INFO] [LoginScreen] x"));
    QCOMPARE(clipboard, QStringLiteral("[09:05:03] [INFO] [LoginScreen] x"));
    QCOMPARE(bar.text(), said);
  }

  void exportSaysWhereOrWhyNot() {
    MessageBar bar;
    LogsController logs(*log_, bar, [] { return true; }, [](const QString&) {});
    log_->info("App", "kept");
    logs.exportLogs();
    const QString prefix = QStringLiteral("Logs exported to: ");
    QVERIFY2(bar.text().startsWith(prefix), qPrintable(bar.text()));
    // What follows the prefix in the bar must be the bare path, since the test opens the file by
    // it.
    const QString path = bar.text().mid(prefix.size());
    QFile exported(path);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    // The export runs from oldest to newest, so the entry just written is the last one.
    QCOMPARE(QJsonDocument::fromJson(exported.readAll()).array().last().toObject().value("message").toString(),
             QStringLiteral("kept"));

    // A log folder that cannot be made (its parent is a file): the cause is shown.
    QFile blocker(dir_->filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Its log folder cannot be created, so it stays uninitialized and the export fails with that
    // cause.
    auto uninitialised = std::make_shared<FileLogService>(blocker.fileName(), [] { return qint64(0); });
    LogService broken(uninitialised);
    // Uses the same bar, which still shows the success text; the failure has to replace it. The
    // prefix follows the language, while the cause is shown as the file service gave it.
    LogsController failing(broken, bar, [] { return false; }, [](const QString&) {});
    failing.exportLogs();
    QCOMPARE(bar.text(), QStringLiteral("导出日志失败: File log service not initialized"));
  }

  void clearEmptiesEveryList() {
    MessageBar bar;
    LogsController logs(*log_, bar, [] { return true; }, [](const QString&) {});
    log_->info("App", "one");
    log_->info("App", "two");
    LogFilterModel filter;
    // The controller's own list, so the test covers what the screen shows and not a second model
    // beside it.
    filter.setSourceModel(logs.entries());
    QCOMPARE(filter.count(), 2);
    logs.clearLogs();
    // The note about clearing is written after the entries are removed; the other way round the
    // list would end up empty.
    QCOMPARE(messages(filter), QStringList{"Logs cleared"});
  }

 private:
  // Declared in the order in which they depend on each other, so that destruction runs from the
  // service back to the folder.
  std::optional<QTemporaryDir> dir_;
  std::shared_ptr<FileLogService> file_;
  std::unique_ptr<LogService> log_;
  qint64 now_ = 0;
};

// No GUI application is needed: QColor is a plain value type, and the models belong to Qt's core.
QTEST_GUILESS_MAIN(LogFilterModelTest)
#include "log_filter_model_test.moc"
