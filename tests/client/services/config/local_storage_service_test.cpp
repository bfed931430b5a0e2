// The preferences file and the secure entries of LocalStorageService, on temporary folders, with
// the in-memory keyring; and the one-time migration of an older installation's preferences.

#include <limits>

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "services/config/local_storage_service.h"
#include "services/platform/fake/fixed_storage_locations.h"
#include "services/platform/fake/memory_secure_entry_store.h"
#include "storage_test_support.h"
#include "support/recording_log.h"

namespace zelvane::client {
namespace {

using testing::modeOf;
using testing::readFile;
using testing::RecordingLog;
using testing::StorageFolder;
using testing::writeFile;

// The module name under which the tests look up the service's log entries.
const QString kModule = QStringLiteral("StorageService");
// Keys in the older installation's file may carry this prefix. The service is given it and takes
// it off once while migrating.
const QString kPrefix = QStringLiteral("zelvane.");
// The entry that marks the migration as done. While it is absent, the next start tries again.
const QString kMigrated = QStringLiteral("_migration_from_legacy_completed");

// One service over one folder, as one start of the application sees it.
struct Store {
  // A null `legacyFile` means the folder's own old file. The test is isNull and not isEmpty, so an
  // empty but non-null path would be passed on as given.
  explicit Store(const StorageFolder& folder, QString legacyFile = {})
      : locations(folder.folder(), legacyFile.isNull() ? folder.legacyFile() : legacyFile),
        service(log, keyring, locations, kPrefix) {}
  RecordingLog log;
  fake::MemorySecureEntryStore keyring;
  fake::FixedStorageLocations locations;
  // Declared last because it is built from the three members above: they exist before it and
  // outlive it. Each Store also has its own log and keyring, so two Stores over one folder share
  // nothing but the files.
  LocalStorageService service;
};

// Sets `value` through the setter of its type; reads a value back through the getter of `type`.
bool setAs(StorageService& s, const QString& key, const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString: return s.setString(key, value.toString());
    case QMetaType::Bool: return s.setBool(key, value.toBool());
    // Integers must be given as qint64. A QVariant made from a plain int has the type Int, matches
    // no case and ends the run in qFatal.
    case QMetaType::LongLong: return s.setInt(key, value.toLongLong());
    case QMetaType::Double: return s.setDouble(key, value.toDouble());
    case QMetaType::QStringList: return s.setStringList(key, value.toStringList());
    default: qFatal("no setter for this type");
  }
}
QVariant getAs(StorageService& s, const QString& key, int type) {
  // Turns "no value" into an invalid QVariant, so that a stored false, 0 or empty text stays
  // distinct from a missing entry.
  const auto wrap = [](const auto& found) { return found ? QVariant::fromValue(*found) : QVariant(); };
  switch (type) {
    case QMetaType::QString: return wrap(s.getString(key));
    case QMetaType::Bool: return wrap(s.getBool(key));
    case QMetaType::LongLong: return wrap(s.getInt(key));
    case QMetaType::Double: return wrap(s.getDouble(key));
    case QMetaType::QStringList: return wrap(s.getStringList(key));
    default: qFatal("no getter for this type");
  }
}
// The types setAs and getAs handle. Tests loop over them to show that a value answers to its own
// getter alone, so a new type belongs in both switches and here.
const QList<int> kTypes{QMetaType::QString, QMetaType::Bool, QMetaType::LongLong, QMetaType::Double,
                        QMetaType::QStringList};

// Gives bare file names, not paths; the caller puts the folder in front to read one.
QStringList corruptCopies(const StorageFolder& folder) {
  return QDir(folder.folder()).entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
}

}  // namespace

// Qt Test runs each `_data` slot first and then the slot of the same name once per row, so every
// row starts with a fresh folder. The slots depend on no order among themselves.
class LocalStorageServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void valuesRoundTripThroughTheFile_data();
  void valuesRoundTripThroughTheFile();
  void writesLeaveOneValidOwnerOnlyFile();
  void failedWriteKeepsThePreviousValue();
  void corruptFileIsKeptAsideAndTheStoreStartsEmpty_data();
  void corruptFileIsKeptAsideAndTheStoreStartsEmpty();
  void unreadableFileIsNeverReplaced();
  void legacyEntriesAreMigrated_data();
  void legacyEntriesAreMigrated();
  void migrationRunsOnce();
  void legacyGarbageMigratesNothingAndIsTriedAgain_data();
  void legacyGarbageMigratesNothingAndIsTriedAgain();
  void passwordNeverBecomesAPreference();
  void secureEntriesGoToTheKeyringOnly();
  void noKeyringGivesNoValueAndAWarning();
  void secureAnswerSkippedWhenTheContextIsGone();
};

void LocalStorageServiceTest::valuesRoundTripThroughTheFile_data() {
  QTest::addColumn<QVariant>("value");
  QTest::newRow("text") << QVariant(QStringLiteral("vpn.example.com"));
  // Empty but not null: it must come back as a present value, not as a missing one.
  QTest::newRow("empty text") << QVariant(QString(""));
  // The quotes and the backslash need escaping in JSON, and the emoji lies outside the 16-bit
  // range, so it takes two QChars.
  QTest::newRow("non-ASCII text") << QVariant(QStringLiteral("用户 Ünïcødé \"quoted\" \\ 🔒"));
  QTest::newRow("true") << QVariant(true);
  QTest::newRow("false") << QVariant(false);
  QTest::newRow("zero") << QVariant(qint64(0));
  QTest::newRow("negative int") << QVariant(qint64(-42));
  // 2^53 + 1 is 9007199254740993. A double holds 9007199254740992 at best, so the row fails if the
  // number passes through one on its way to the file or back.
  QTest::newRow("int beyond a double's precision") << QVariant(qint64((1LL << 53) + 1));
  QTest::newRow("least int") << QVariant(std::numeric_limits<qint64>::min());
  QTest::newRow("real") << QVariant(0.5);
  // JSON has a single number type and 3.0 may be written as 3. The type stored beside the value is
  // what keeps this a real, and getInt must not find it.
  QTest::newRow("whole real") << QVariant(3.0);
  QTest::newRow("huge real") << QVariant(-1.5e300);
  QTest::newRow("text list") << QVariant(QStringList{QStringLiteral("a.example"), QStringLiteral("b 例")});
  QTest::newRow("empty text list") << QVariant(QStringList{});
}

// A value comes back with its own type from a new service over the same file, and from no getter
// of another type.
void LocalStorageServiceTest::valuesRoundTripThroughTheFile() {
  QFETCH(QVariant, value);
  StorageFolder folder;
  {
    // This Store ends before the second one is built, so what the second reads can only come from
    // the file.
    Store first(folder);
    QVERIFY(setAs(first.service, QStringLiteral("key"), value));
  }
  Store second(folder);
  for (int type : kTypes) {
    const QVariant read = getAs(second.service, QStringLiteral("key"), type);
    if (type == value.typeId()) {
      QCOMPARE(read, value);
    } else {
      QVERIFY2(!read.isValid(), QMetaType(type).name());
    }
  }
  QVERIFY(second.service.remove(QStringLiteral("key")));
  // A third service shows that the removal reached the file and not just the memory of the second.
  Store third(folder);
  QVERIFY(!getAs(third.service, QStringLiteral("key"), value.typeId()).isValid());
}

void LocalStorageServiceTest::writesLeaveOneValidOwnerOnlyFile() {
  StorageFolder folder;
  Store store(folder);
  QVERIFY(store.service.setString(QStringLiteral("domain"), QStringLiteral("example.com")));
  QVERIFY(store.service.setBool(QStringLiteral("remember_credentials"), true));

  // A temporary file left behind by either of the two saves would show up as a second name here.
  QCOMPARE(QDir(folder.folder()).entryList(QDir::Files), QStringList{QStringLiteral("preferences.json")});
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(readFile(folder.preferencesFile()), &error);
  QCOMPARE(error.error, QJsonParseError::NoError);
  // The two entries set above plus the flag make 3.
  QCOMPARE(document.object().value(QStringLiteral("entries")).toObject().size(), 3);  // with the migration flag
  // Owner read and write for the file, owner access alone for the folders: other users of the
  // machine can neither read the preferences nor list the folder.
  QCOMPARE(modeOf(folder.preferencesFile()), QStringLiteral("600"));
  QCOMPARE(modeOf(folder.folder()), QStringLiteral("700"));
  QCOMPARE(modeOf(store.service.configFolder()), QStringLiteral("700"));
}

// The folder replaced by a plain file: the save fails (as root too), and the value read is the
// one saved before.
void LocalStorageServiceTest::failedWriteKeepsThePreviousValue() {
  StorageFolder folder;
  Store store(folder);
  QVERIFY(store.service.setString(QStringLiteral("domain"), QStringLiteral("old.example")));
  // The first value has to be saved before the folder goes; otherwise there would be no earlier
  // value to keep.
  QVERIFY(QDir(folder.folder()).removeRecursively());
  writeFile(folder.folder(), "not a folder");

  QVERIFY(!store.service.setString(QStringLiteral("domain"), QStringLiteral("new.example")));
  // Removing needs a save as well, so it fails too, and the entry must still be there for the read
  // that follows.
  QVERIFY(!store.service.remove(QStringLiteral("domain")));
  QCOMPARE(store.service.getString(QStringLiteral("domain")), QStringLiteral("old.example"));
  QVERIFY(store.log.has(LogLevel::Warning, kModule, QStringLiteral("Failed to save the preferences")));
}

// A valid file is an object with "format" 1 and "entries", each entry holding a "type" and a
// "value" that fits it. The first four rows break the file as a whole, the last four a single
// entry; both kinds make the whole file count as corrupt.
void LocalStorageServiceTest::corruptFileIsKeptAsideAndTheStoreStartsEmpty_data() {
  QTest::addColumn<QByteArray>("content");
  // The length is given because the text begins with a zero byte, at which a C string would end: 2
  // control bytes, 7 letters and the brace make 10.
  QTest::newRow("not JSON") << QByteArray("\x00\x01garbage{", 10);
  QTest::newRow("cut short") << QByteArray(R"({"format": 1, "entries": {"domain": {"type": "text", "val)");
  QTest::newRow("an array") << QByteArray("[1, 2]");
  QTest::newRow("another format") << QByteArray(R"({"format": 2, "entries": {}})");
  QTest::newRow("value of the wrong type") << QByteArray(R"({"format": 1, "entries": {"n": {"type": "int", "value": "7"}}})");
  // 1.5 has no exact int, so the entry is refused rather than rounded.
  QTest::newRow("a real as int") << QByteArray(R"({"format": 1, "entries": {"n": {"type": "int", "value": 1.5}}})");
  QTest::newRow("unknown type") << QByteArray(R"({"format": 1, "entries": {"n": {"type": "date", "value": 1}}})");
  QTest::newRow("list with a number") << QByteArray(R"({"format": 1, "entries": {"l": {"type": "text_list", "value": ["a", 1]}}})");
}

void LocalStorageServiceTest::corruptFileIsKeptAsideAndTheStoreStartsEmpty() {
  QFETCH(QByteArray, content);
  StorageFolder folder;
  writeFile(folder.preferencesFile(), content);
  Store store(folder);

  // A corrupt file does not make the start fail: initialize succeeds with an empty store and
  // leaves a warning.
  QVERIFY(store.service.initialize());
  QVERIFY(store.log.has(LogLevel::Warning, kModule, QStringLiteral("corrupt")));
  QVERIFY(!store.service.getString(QStringLiteral("domain")));
  QVERIFY(store.service.setString(QStringLiteral("domain"), QStringLiteral("example.com")));

  const QStringList kept = corruptCopies(folder);
  QCOMPARE(kept.size(), 1);
  // The copy must match byte for byte, so that whatever was in the file can still be recovered by
  // hand.
  QCOMPARE(readFile(folder.folder() + QLatin1Char('/') + kept.first()), content);
  Store next(folder);
  QCOMPARE(next.service.getString(QStringLiteral("domain")), QStringLiteral("example.com"));
  // Still one copy: the file written after the first was set aside is valid, so the next start
  // moves nothing.
  QCOMPARE(corruptCopies(folder).size(), 1);
}

// A preferences file that cannot be read (here a folder in its place) is neither moved nor
// overwritten; the store fails, tries again at each use, and works once the file is readable.
void LocalStorageServiceTest::unreadableFileIsNeverReplaced() {
  StorageFolder folder;
  // A folder in the file's place cannot be read even by root, whereas permission bits would not
  // stop root.
  QVERIFY(QDir().mkpath(folder.preferencesFile()));
  Store store(folder);

  QVERIFY(!store.service.initialize());
  // Only the fixed start of the message is matched, since the reason after it may differ.
  QVERIFY(store.log.has(LogLevel::Error, kModule, QStringLiteral("Failed to initialize linux storage: ")));
  QVERIFY(!store.service.setString(QStringLiteral("domain"), QStringLiteral("example.com")));
  QVERIFY(!store.service.getString(QStringLiteral("domain")));
  QVERIFY(QFileInfo(folder.preferencesFile()).isDir());
  // Unreadable is not the same as corrupt: the content is unknown, so nothing may be set aside and
  // no new file may take its place.
  QVERIFY(corruptCopies(folder).isEmpty());

  QVERIFY(QDir(folder.preferencesFile()).removeRecursively());
  // The same Store is used on purpose: the earlier failure must not stick, and the next call has
  // to open the file again by itself.
  QVERIFY(store.service.setString(QStringLiteral("domain"), QStringLiteral("example.com")));
}

void LocalStorageServiceTest::legacyEntriesAreMigrated_data() {
  QTest::addColumn<QByteArray>("legacyEntry");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QVariant>("expected");  // invalid: not migrated
  QTest::newRow("prefixed text") << QByteArray(R"("zelvane.domain": "vpn.example.com")") << QString("domain")
                                 << QVariant(QStringLiteral("vpn.example.com"));
  // Keys without the prefix are taken over under their own name.
  QTest::newRow("text without prefix") << QByteArray(R"("username": "alice")") << QString("username")
                                       << QVariant(QStringLiteral("alice"));
  // One prefix comes off, not all: "zelvane.zelvane.x" becomes "zelvane.x".
  QTest::newRow("prefix only once") << QByteArray(R"("zelvane.zelvane.x": "v")") << QString("zelvane.x")
                                    << QVariant(QStringLiteral("v"));
  QTest::newRow("bool") << QByteArray(R"("zelvane.auto_start_enabled": true)") << QString("auto_start_enabled")
                        << QVariant(true);
  // The old file holds no types, so they follow from the values: 12 becomes an int, and 12.5 in
  // the next row a real.
  QTest::newRow("int") << QByteArray(R"("zelvane.count": 12)") << QString("count") << QVariant(qint64(12));
  QTest::newRow("real") << QByteArray(R"("zelvane.ratio": 12.5)") << QString("ratio") << QVariant(12.5);
  QTest::newRow("text list") << QByteArray(R"("zelvane.domain_history": ["a.example", "b.example"])")
                             << QString("domain_history") << QVariant(QStringList{"a.example", "b.example"});
  // A list is taken over only if every item is text; with a number in it the whole list is left
  // out, not just the item.
  QTest::newRow("list with a number") << QByteArray(R"("zelvane.mixed": ["a", 1])") << QString("mixed") << QVariant();
  QTest::newRow("object") << QByteArray(R"("zelvane.obj": {"a": 1})") << QString("obj") << QVariant();
  QTest::newRow("null") << QByteArray(R"("zelvane.nothing": null)") << QString("nothing") << QVariant();
  // Left out although it is ordinary text, because this key may not be a preference at all.
  QTest::newRow("password") << QByteArray(R"("zelvane.password": "bXmU8pPoffuA")") << QString("password") << QVariant();
}

void LocalStorageServiceTest::legacyEntriesAreMigrated() {
  QFETCH(QByteArray, legacyEntry);
  QFETCH(QString, key);
  QFETCH(QVariant, expected);
  StorageFolder folder;
  // Puts the row's entry beside a good one, for example {"username": "alice", "zelvane.other":
  // "kept"}. The second entry shows that one which cannot be taken over does not stop the rest.
  writeFile(folder.legacyFile(), "{" + legacyEntry + R"(, "zelvane.other": "kept"})");
  Store store(folder);

  QVERIFY(store.service.initialize());
  QCOMPARE(store.service.getBool(kMigrated), true);
  QCOMPARE(store.service.getString(QStringLiteral("other")), QStringLiteral("kept"));
  for (int type : kTypes) {
    const QVariant read = getAs(store.service, key, type);
    if (expected.isValid() && type == expected.typeId()) {
      QCOMPARE(read, expected);
    } else {
      QVERIFY2(!read.isValid(), QMetaType(type).name());
    }
  }
  // The getters find nothing of an entry stored in some other form, so the raw file is searched
  // for the key's name as well.
  if (!expected.isValid()) QVERIFY(!readFile(folder.preferencesFile()).contains(key.toUtf8()));
}

// Once done, the migration never runs again: later changes of the user stay, later contents of
// the old file are not read. Entries with the prefix twice, left by earlier migrations, go.
void LocalStorageServiceTest::migrationRunsOnce() {
  StorageFolder folder;
  // The preferences file exists but lacks the flag, so the migration must still run: the flag
  // decides, not whether there is a file.
  writeFile(folder.preferencesFile(),
            R"({"format": 1, "entries": {"zelvane.zelvane.stale": {"type": "text", "value": "x"}}})");
  writeFile(folder.legacyFile(), R"({"zelvane.domain": "old.example"})");
  {
    Store first(folder);
    // No initialize before this: the first getter opens the store and runs the migration itself.
    QCOMPARE(first.service.getString(QStringLiteral("domain")), QStringLiteral("old.example"));
    QVERIFY(!first.service.getString(QStringLiteral("zelvane.zelvane.stale")));
    QVERIFY(first.service.setString(QStringLiteral("domain"), QStringLiteral("new.example")));
  }
  // Both a changed value and a new key are put in the old file; a second migration would bring
  // back the old domain or add the username.
  writeFile(folder.legacyFile(), R"({"zelvane.domain": "older.example", "zelvane.username": "bob"})");
  Store second(folder);
  QCOMPARE(second.service.getString(QStringLiteral("domain")), QStringLiteral("new.example"));
  QVERIFY(!second.service.getString(QStringLiteral("username")));
}

// Here the file as a whole is unusable, being either broken JSON or something other than an
// object. That differs from a single bad entry, which is skipped while the migration still counts
// as done.
void LocalStorageServiceTest::legacyGarbageMigratesNothingAndIsTriedAgain_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage {{");
  QTest::newRow("an array") << QByteArray(R"(["zelvane.domain", "x"])");
  QTest::newRow("a text") << QByteArray(R"("zelvane.domain")");
  QTest::newRow("cut short") << QByteArray(R"({"zelvane.domain": "vpn.exa)");
}

void LocalStorageServiceTest::legacyGarbageMigratesNothingAndIsTriedAgain() {
  QFETCH(QByteArray, content);
  StorageFolder folder;
  writeFile(folder.legacyFile(), content);
  {
    Store first(folder);
    // A bad old file is no reason to refuse the start: initialize succeeds, and the missing flag
    // keeps the next attempt open.
    QVERIFY(first.service.initialize());
    QVERIFY(first.log.has(LogLevel::Warning, kModule, QStringLiteral("older installation")));
    QVERIFY(!first.service.getBool(kMigrated));
    QVERIFY(!first.service.getString(QStringLiteral("domain")));
    // Saved between the two attempts, so the second start finds a preferences file without the
    // flag. The migration must then add to it and leave this entry alone.
    QVERIFY(first.service.setString(QStringLiteral("username"), QStringLiteral("alice")));
  }
  // The failed attempt must not change or remove the old file, or there would be nothing left to
  // try again.
  QCOMPARE(readFile(folder.legacyFile()), content);
  writeFile(folder.legacyFile(), R"({"zelvane.domain": "vpn.example.com"})");
  Store second(folder);
  QCOMPARE(second.service.getString(QStringLiteral("domain")), QStringLiteral("vpn.example.com"));
  QCOMPARE(second.service.getString(QStringLiteral("username")), QStringLiteral("alice"));
  QCOMPARE(second.service.getBool(kMigrated), true);
}

void LocalStorageServiceTest::passwordNeverBecomesAPreference() {
  StorageFolder folder;
  Store store(folder);
  // The setter refuses this key and its warning points to the secure entries, so a caller who
  // picks the wrong method gets a failure and not a password in plain text on disk.
  QVERIFY(!store.service.setString(QStringLiteral("password"), QStringLiteral("bXmU8pPoffuA")));
  QVERIFY(!store.service.getString(QStringLiteral("password")));
  QVERIFY(store.log.has(LogLevel::Warning, kModule, QStringLiteral("secure entry")));
  QVERIFY(!readFile(folder.preferencesFile()).contains("bXmU8pPoffuA"));
}

void LocalStorageServiceTest::secureEntriesGoToTheKeyringOnly() {
  StorageFolder folder;
  Store store(folder);
  QObject context;
  // Three states: empty until the callback runs, then true or false. A plain bool could not tell a
  // failure from an answer still on its way.
  std::optional<bool> written;
  store.service.setSecureString(QStringLiteral("password"), QStringLiteral("bXmU8pPoffuA"), &context,
                                [&](bool ok) { written = ok; });
  QVERIFY(!written);  // answered from the event loop, never inside the call
  QTRY_COMPARE(written, true);
  // The keyring entry has the plain key, without the prefix handed to the service.
  QCOMPARE(store.keyring.entries.value(QStringLiteral("password")), QStringLiteral("bXmU8pPoffuA"));

  // The outer optional says whether the callback has run, the inner one whether there was a value.
  // QTRY_VERIFY waits for the outer one alone.
  std::optional<std::optional<QString>> read;
  store.service.getSecureString(QStringLiteral("password"), &context, [&](std::optional<QString> v) { read = v; });
  QTRY_VERIFY(read);
  QCOMPARE(*read, QStringLiteral("bXmU8pPoffuA"));

  // Walks everything under the root, hidden files included, and not just the preferences file, so
  // the password would also be found in some other file the service had written there.
  for (QDirIterator it(folder.root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
    QVERIFY2(!readFile(it.next()).contains("bXmU8pPoffuA"), qPrintable(it.filePath()));
  }

  std::optional<bool> removed;
  store.service.removeSecureString(QStringLiteral("password"), &context, [&](bool ok) { removed = ok; });
  QTRY_COMPARE(removed, true);
  QVERIFY(store.keyring.entries.isEmpty());
}

void LocalStorageServiceTest::noKeyringGivesNoValueAndAWarning() {
  StorageFolder folder;
  Store store(folder);
  store.keyring.available = false;
  QObject context;
  std::optional<bool> written;
  store.service.setSecureString(QStringLiteral("password"), QStringLiteral("bXmU8pPoffuA"), &context,
                                [&](bool ok) { written = ok; });
  // The failure arrives through the callback from the event loop like a success does, so callers
  // need a single path for both.
  QTRY_COMPARE(written, false);
  std::optional<std::optional<QString>> read;
  store.service.getSecureString(QStringLiteral("password"), &context, [&](std::optional<QString> v) { read = v; });
  QTRY_VERIFY(read);
  // `*read` is the inner optional: the callback did run, and it brought no value.
  QCOMPARE(*read, std::nullopt);
  QVERIFY(store.log.has(LogLevel::Warning, kModule, QStringLiteral("not stored")));
  QVERIFY(store.log.has(LogLevel::Warning, kModule, QStringLiteral("No keyring answered")));
  // With no keyring the password must be lost rather than written to the preferences as a way out.
  QVERIFY(!readFile(folder.preferencesFile()).contains("bXmU8pPoffuA"));
}

void LocalStorageServiceTest::secureAnswerSkippedWhenTheContextIsGone() {
  StorageFolder folder;
  Store store(folder);
  bool called = false;
  {
    // Goes out of scope before the event loop runs, so the answer to this request finds its
    // context gone.
    QObject context;
    store.service.getSecureString(QStringLiteral("password"), &context, [&](std::optional<QString>) { called = true; });
  }
  QObject later;
  bool laterCalled = false;
  // A second request serves as the marker. Once its answer is in, the earlier one has had its
  // turn, so `called` is checked without a fixed wait.
  store.service.getSecureString(QStringLiteral("password"), &later, [&](std::optional<QString>) { laterCalled = true; });
  QTRY_VERIFY(laterCalled);
  QVERIFY(!called);
}

}  // namespace zelvane::client

// Starts a QCoreApplication without a GUI; its event loop is what delivers the callbacks the QTRY
// macros wait for.
QTEST_GUILESS_MAIN(zelvane::client::LocalStorageServiceTest)
#include "local_storage_service_test.moc"
