// The secure entry against a real Secret Service: gnome-keyring in a private session bus, or no
// keyring at all. Run through keyring_session.sh, which makes the bus, HOME and the XDG folders
// (a temporary folder it names in ZELVANE_KEYRING_TEST_ROOT) and removes them afterwards.

#include <QDirIterator>
#include <QRandomGenerator>
#include <QtTest>

#include "services/config/local_storage_service.h"
#include "services/platform/fake/fixed_storage_locations.h"
#include "services/platform/linux/keychain_secure_entry_store.h"
#include "support/recording_log.h"

namespace zelvane::client {
namespace {

using Status = SecureEntryResult::Status;
using testing::RecordingLog;

// Generous: the first call starts libsecret's D-Bus connection and opens the collection.
constexpr int kAnswerMs = 30000;

QString testRoot() { return qEnvironmentVariable("ZELVANE_KEYRING_TEST_ROOT"); }

// A value no file holds by chance.
QString marker() {
  return QStringLiteral("zelvane-secret-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// The files under the test's HOME and XDG folders that hold `text` in the clear.
QStringList filesHolding(const QString& text) {
  QStringList found;
  for (QDirIterator it(testRoot(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
       it.hasNext();) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8())) found.append(it.filePath());
  }
  return found;
}

}  // namespace

class KeychainSecureEntryStoreTest : public QObject {
  Q_OBJECT

 private:
  SecureEntryResult await(const std::function<void(QObject*, SecureEntryStore::Done)>& operation) {
    std::optional<SecureEntryResult> result;
    operation(this, [&](const SecureEntryResult& r) { result = r; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kAnswerMs); }();
    return result.value_or(SecureEntryResult{});
  }

 private Q_SLOTS:
  void initTestCase();
  void roundTripInGnomeKeyring();
  void noKeyringStoresNothing();
};

void KeychainSecureEntryStoreTest::initTestCase() {
  if (testRoot().isEmpty()) QSKIP("runs inside keyring_session.sh (a private bus and HOME), never on a user's keyring");
}

void KeychainSecureEntryStoreTest::roundTripInGnomeKeyring() {
  if (qEnvironmentVariable("ZELVANE_KEYRING_TEST_MODE") != QStringLiteral("keyring")) QSKIP("needs the keyring session");
  KeychainSecureEntryStore store;
  const QString key = QStringLiteral("password");
  const QString first = marker();
  const QString second = marker();

  QCOMPARE(await([&](QObject* c, auto done) { store.read(key, c, done); }).status, Status::NotFound);
  SecureEntryResult written = await([&](QObject* c, auto done) { store.write(key, first, c, done); });
  QVERIFY2(written.status == Status::Ok, qPrintable(written.error));
  SecureEntryResult read = await([&](QObject* c, auto done) { store.read(key, c, done); });
  QCOMPARE(read.status, Status::Ok);
  QCOMPARE(read.value, first);

  QCOMPARE(await([&](QObject* c, auto done) { store.write(key, second, c, done); }).status, Status::Ok);
  QCOMPARE(await([&](QObject* c, auto done) { store.read(key, c, done); }).value, second);
  // The keyring's file holds it encrypted; nothing holds it in the clear.
  QCOMPARE(filesHolding(second), QStringList());

  QCOMPARE(await([&](QObject* c, auto done) { store.remove(key, c, done); }).status, Status::Ok);
  QCOMPARE(await([&](QObject* c, auto done) { store.read(key, c, done); }).status, Status::NotFound);
  QCOMPARE(await([&](QObject* c, auto done) { store.remove(key, c, done); }).status, Status::Ok);
}

// A session bus where nothing answers for the Secret Service: no value, warnings, and the
// password lands nowhere in the clear (no plaintext fallback of QtKeychain, not the preferences).
void KeychainSecureEntryStoreTest::noKeyringStoresNothing() {
  if (qEnvironmentVariable("ZELVANE_KEYRING_TEST_MODE") != QStringLiteral("none")) QSKIP("needs the session without a keyring");
  RecordingLog log;
  KeychainSecureEntryStore keyring;
  fake::FixedStorageLocations locations(testRoot() + QStringLiteral("/data/com.zelvane/zelvane_client"),
                                        testRoot() + QStringLiteral("/config/Zelvane/Zelvane Client/shared_preferences.json"));
  LocalStorageService storage(log, keyring, locations, QStringLiteral("zelvane."));
  const QString secret = marker();
  QVERIFY(storage.setString(QStringLiteral("username"), QStringLiteral("alice")));

  std::optional<bool> written;
  storage.setSecureString(QStringLiteral("password"), secret, this, [&](bool ok) { written = ok; });
  QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), kAnswerMs);
  QCOMPARE(*written, false);
  std::optional<std::optional<QString>> read;
  storage.getSecureString(QStringLiteral("password"), this, [&](std::optional<QString> v) { read = v; });
  QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), kAnswerMs);
  QCOMPARE(*read, std::nullopt);

  QVERIFY(log.has(LogLevel::Warning, QStringLiteral("StorageService"), QStringLiteral("not stored")));
  QVERIFY(log.has(LogLevel::Warning, QStringLiteral("StorageService"), QStringLiteral("No keyring answered")));
  QCOMPARE(filesHolding(QStringLiteral("alice")).size(), 1);  // the search does see the preferences
  QCOMPARE(filesHolding(secret), QStringList());
}

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::KeychainSecureEntryStoreTest)
#include "keychain_secure_entry_store_test.moc"
