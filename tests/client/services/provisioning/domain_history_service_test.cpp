// DomainHistoryService over the in-memory store: order, the limit of ten, exact comparison,
// removal with the routing settings' callback, and entries that cannot be read.

#include <stdexcept>

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "services/provisioning/domain_history_service.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

namespace zelvane::client {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The log checks below compare the module name and the full message, so rewording either in the
// service breaks them.
const QString kModule = QStringLiteral("DomainHistoryService");

// Each History starts with an empty store, so test functions and data rows can't affect one
// another. The service is declared last because it works on the members above it: they are built
// before it and destroyed after it. Its callback captures this, so a History must not be copied or
// moved.
struct History {
  History() : service(storage, log, clock, [this](const QString& domain) {
                cleared.append(domain);
                // The domain is recorded before the throw, so cleared also lists the calls that
                // failed.
                if (throwOnClear) throw std::runtime_error("settings store is gone");
              }) {}
  // Reads the raw entry past the service. A missing entry becomes an empty text, which parses to
  // no document and so to an empty array.
  QJsonArray stored() { return QJsonDocument::fromJson(storage.getString("domain_history").value_or("").toUtf8()).array(); }

  MemoryStorage storage;
  RecordingLog log;
  ManualClock clock;
  QStringList cleared;
  bool throwOnClear = false;
  DomainHistoryService service;
};

}  // namespace

class DomainHistoryServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void addingKeepsTheNewestTenOnce_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("newest first") << QStringList{"a.example", "b.example"} << QStringList{"b.example", "a.example"};
    // The third text equals the first once its blanks are trimmed, so the list keeps two entries
    // and only the order changes.
    QTest::newRow("again moves to the front") << QStringList{"a.example", "b.example", " a.example "}
                                              << QStringList{"a.example", "b.example"};
    QTest::newRow("letter case counts") << QStringList{"Corp.example", "corp.example"}
                                        << QStringList{"corp.example", "Corp.example"};
    // Two blanks trim to nothing. The service adds no entry but still answers true, as the test
    // requires of each addDomain call.
    QTest::newRow("empty is ignored") << QStringList{"a.example", "  "} << QStringList{"a.example"};
    QStringList eleven;
    for (int i = 1; i <= 11; ++i) eleven.append(QStringLiteral("d%1.example").arg(i));
    // The added names run from d1 to d11. Dropping the first leaves d2 to d11, and reversing gives
    // d11 down to d2, the newest first.
    QStringList newestTen = eleven.mid(1);
    std::reverse(newestTen.begin(), newestTen.end());
    QTest::newRow("the eleventh drops the oldest") << eleven << newestTen;
  }
  void addingKeepsTheNewestTenOnce() {
    QFETCH(QStringList, added);
    QFETCH(QStringList, list);
    History h;
    for (const QString& domain : added) {
      QVERIFY(h.service.addDomain(domain));
      // One second between additions gives each entry its own timestamp.
      h.clock.advance(1s);
    }
    QCOMPARE(h.service.getDomainList(), list);
  }

  void anEntryCarriesTheWallClockTime() {
    History h;
    h.clock.setWallNow(std::chrono::system_clock::time_point(1'800'000'000'123ms));
    h.service.addDomain("a.example");
    // JSON numbers are doubles here. This millisecond count is far below 2^53, so it is held
    // exactly and the comparison needs no tolerance.
    QCOMPARE(h.stored(), (QJsonArray{QJsonObject{{"domain", "a.example"}, {"timestamp", 1'800'000'000'123.0}}}));
  }

  void removingClearsTheDomainsRoutingSettings() {
    History h;
    h.service.addDomain("a.example");
    h.service.addDomain("b.example");
    QVERIFY(h.service.removeDomain(" a.example"));
    QCOMPARE(h.service.getDomainList(), QStringList{"b.example"});
    // The callback receives the trimmed name, not the text with the leading blank that was passed
    // in.
    QCOMPARE(h.cleared, QStringList{"a.example"});
    QVERIFY(h.log.has(LogLevel::Info, kModule, "Domain and its routing settings removed successfully: a.example"));
  }

  void removingAnUnknownDomainChangesNothing() {
    History h;
    h.service.addDomain("a.example");
    // The raw text is kept rather than the list, so a rewrite that altered a timestamp would show
    // too.
    const QString before = *h.storage.getString("domain_history");
    // Only the capital letter differs, and that is enough for no match. Removing something absent
    // still counts as success.
    QVERIFY(h.service.removeDomain("A.example"));
    QCOMPARE(*h.storage.getString("domain_history"), before);
    QVERIFY(h.cleared.isEmpty());
    QVERIFY(h.log.has(LogLevel::Debug, kModule, "Domain not found in history: A.example"));
  }

  void aFailingClearOnlyWarns() {
    History h;
    h.throwOnClear = true;
    h.service.addDomain("a.example");
    // The exception from the callback must stay inside the service: the entry is gone and the
    // result is true, with the warning as the only trace.
    QVERIFY(h.service.removeDomain("a.example"));
    QVERIFY(h.service.getDomainList().isEmpty());
    QVERIFY(h.log.has(LogLevel::Warning, kModule, "Failed to clear routing settings for domain: a.example"));
  }

  void anUnreadableEntryReadsEmptyThenIsReplaced_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("not JSON") << "{{";
    QTest::newRow("an object") << R"({"domain":"a"})";
    QTest::newRow("element without domain") << R"([{"timestamp":1}])";
    // The brackets are balanced, so only the depth is unusual. Reading it must end in the same
    // warning as the other rows and not exhaust the stack.
    QTest::newRow("100000 deep") << QString(100'000, '[') + QString(100'000, ']');
  }
  void anUnreadableEntryReadsEmptyThenIsReplaced() {
    QFETCH(QString, entry);
    History h;
    h.storage.setString("domain_history", entry);
    QVERIFY(h.service.getDomainList().isEmpty());
    QVERIFY(h.log.has(LogLevel::Warning, kModule, "Failed to parse history data, returning empty list"));
    // Adding must work over an unreadable entry, otherwise one bad value would block the history
    // for good.
    QVERIFY(h.service.addDomain("b.example"));
    QCOMPARE(h.service.getDomainList(), QStringList{"b.example"});
  }

  void aFailedWriteIsReported() {
    History h;
    h.storage.failWrites = true;
    QVERIFY(!h.service.addDomain("a.example"));
    QVERIFY(h.log.has(LogLevel::Error, kModule, "Failed to add domain to history: a.example"));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::DomainHistoryServiceTest)
#include "domain_history_service_test.moc"
