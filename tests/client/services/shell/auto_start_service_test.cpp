// AutoStartService over real desktop files in a temporary autostart folder (XdgAutoStartEntry)
// and over the in-memory entry: what each file means, the Exec quoting for awkward paths, the
// repair of an entry that starts another copy, enabling and disabling with their confirmation,
// and shouldAutoLogin reading the password from the secure entry only.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "services/platform/fake/memory_auto_start_entry.h"
#include "services/platform/linux/xdg_auto_start_entry.h"
#include "services/shell/auto_start_service.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

namespace zelvane::client {

using namespace testing;

namespace {

// Checks auto start at two levels: what a desktop file means to XdgAutoStartEntry, and what
// AutoStartService does with the entry's answer. Tests over Folder put real files in a temporary
// directory and read them back, while the failure, repair and auto login tests use
// MemoryAutoStartEntry, whose writes can be refused or ignored on demand. Each test function
// builds its own entry, log and storage, so no state passes from one test or row to the next.
// Results are judged by return value, by the stored preference and by the lines collected in
// RecordingLog.
const QString kModule = QStringLiteral("AutoStart");

// Owns a temporary tree that is deleted with the object. The autostart folder is not made here: it
// appears on the first write(), or when the entry under test creates it.
struct Folder {
  Folder() {
    // The running program's path, with what needs quoting in an Exec line.
    QDir().mkpath(root.path() + "/My Apps/$HOME `x`");
    executable = root.path() + "/My Apps/$HOME `x`/zelvane_client";
    QFile program(executable);
    // Opening for writing is enough to create an empty file at the path; nothing ever runs it.
    program.open(QIODevice::WriteOnly);
  }
  QString autostart() const { return root.path() + "/config/autostart"; }
  QString file() const { return autostart() + "/zelvane_client.desktop"; }
  // Replaces the whole file, since WriteOnly truncates, and creates the folder first because
  // open() would fail without it.
  void write(const QByteArray& text) const {
    QDir().mkpath(autostart());
    QFile out(file());
    out.open(QIODevice::WriteOnly);
    out.write(text);
  }
  // A file that cannot be opened reads as empty, so a missing file and an empty one look the same
  // here; tests that care use QFile::exists.
  QByteArray read() const {
    QFile in(file());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }
  QTemporaryDir root;
  QString executable;
};

}  // namespace

class AutoStartServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void desktopFilesAreRead_data() {
    QTest::addColumn<QByteArray>("file");  // %1: this executable's Exec value; none: no file
    QTest::addColumn<int>("state");
    using State = AutoStartEntry::State;
    // An empty array makes the test skip write(), so not even the autostart folder exists when the
    // entry is queried.
    QTest::newRow("missing") << QByteArray() << int(State::Missing);
    QTest::newRow("ours") << QByteArray("[Desktop Entry]\nType=Application\nExec=%1\n") << int(State::ThisProgram);
    QTest::newRow("ours, with arguments") << QByteArray("[Desktop Entry]\nExec=%1 --minimized\n")
                                          << int(State::ThisProgram);
    // The Exec line still names this executable, yet Hidden=true wins and the entry counts as
    // disabled.
    QTest::newRow("Hidden=true") << QByteArray("[Desktop Entry]\nExec=%1\nHidden=true\n") << int(State::Disabled);
    QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nExec=%1\nHidden=false\n") << int(State::ThisProgram);
    // The file name is the same and only the directory differs, so the whole path has to be
    // compared.
    QTest::newRow("another copy") << QByteArray("[Desktop Entry]\nExec=\"/opt/old copy/zelvane_client\"\n")
                                  << int(State::OtherProgram);
    // Without quotes the command ends at the first space: a path of <root>/My Apps/... yields the
    // program <root>/My, which is not this executable.
    QTest::newRow("our path unquoted: cut at the space") << QByteArray("[Desktop Entry]\nExec=@RAW@\n")
                                                         << int(State::OtherProgram);
    // A malformed value is reported as another program, not as missing, because a file is there.
    QTest::newRow("quote not closed") << QByteArray("[Desktop Entry]\nExec=\"/usr/bin/zelvane_client\n")
                                      << int(State::OtherProgram);
    // The first group holds this executable's Exec, but only the one under [Desktop Entry] counts,
    // and that one starts the command named true.
    QTest::newRow("Exec of another group") << QByteArray("[Desktop Action x]\nExec=%1\n[Desktop Entry]\nExec=true\n")
                                           << int(State::OtherProgram);
    QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nName=Ovex\n") << int(State::OtherProgram);
  }
  void desktopFilesAreRead() {
    QFETCH(QByteArray, file);
    QFETCH(int, state);
    Folder folder;
    if (!file.isEmpty()) {
      QString text = QString::fromUtf8(file);
      // execValue() brings its own quotes and escapes, so the rows put nothing around %1; @RAW@
      // gets the bare path.
      text.replace("%1", XdgAutoStartEntry::execValue(folder.executable)).replace("@RAW@", folder.executable);
      folder.write(text.toUtf8());
    }
    XdgAutoStartEntry entry(folder.autostart());
    QCOMPARE(int(entry.query(folder.executable)), state);
  }

  // Each row is checked in both directions: execValue() must give exactly this text, and query()
  // must turn the text back into the same path. An error made alike in writing and reading would
  // pass the second check but not the first.
  void execValuesQuoteAwkwardPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");  // as written in the file
    QTest::newRow("plain") << "/usr/bin/zelvane_client" << "\"/usr/bin/zelvane_client\"";
    QTest::newRow("spaces") << "/opt/My Apps/zelvane_client" << "\"/opt/My Apps/zelvane_client\"";
    // The quoting's backslash is itself escaped as a string value: two in the file.
    QTest::newRow("quote, backtick, dollar") << "/a\"b`c$d" << "\"/a\\\\\"b\\\\`c\\\\$d\"";
    // Quoting turns the one backslash into two, and string escaping doubles each of those, giving
    // four.
    QTest::newRow("backslash: four in the file") << "/a\\b" << "\"/a\\\\\\\\b\"";
    // A single percent sign starts a field code in an Exec line, so %u would be replaced at launch
    // instead of staying part of the path.
    QTest::newRow("percent doubled") << "/a%u" << "\"/a%%u\"";
    // The line break becomes a backslash and the letter n, which keeps the value on one line. Only
    // string escaping applies to it, hence one backslash and not two.
    QTest::newRow("newline escaped") << "/a\nb" << "\"/a\\nb\"";
  }
  void execValuesQuoteAwkwardPaths() {
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(XdgAutoStartEntry::execValue(path), exec);
    Folder folder;
    folder.write(("[Desktop Entry]\nExec=" + exec + "\n").toUtf8());
    XdgAutoStartEntry entry(folder.autostart());
    // The path is compared as text: the test creates no program at any of these paths.
    QCOMPARE(int(entry.query(path)), int(AutoStartEntry::State::ThisProgram));
  }

  // An entry that starts another copy is rewritten to this executable when the setting is read.
  void anEntryOfAnotherCopyIsRepairedWhenRead() {
    Folder folder;
    folder.write("[Desktop Entry]\nType=Application\nExec=\"/opt/old copy/zelvane_client\"\n");
    RecordingLog log;
    MemoryStorage storage;
    XdgAutoStartEntry entry(folder.autostart());
    AutoStartService service(log, storage, entry, folder.executable);
    // Reading the setting is what triggers the repair; nothing is set explicitly, and the answer
    // already reflects the rewritten entry.
    QVERIFY(service.getAutoStartSetting());
    // Started with the desktop, the client keeps to the tray.
    QVERIFY(folder.read().contains(
        ("\nExec=" + XdgAutoStartEntry::execValue(folder.executable) + " --minimized\n").toUtf8()));
    // The added --minimized argument must not stop the entry from being recognised, or the next
    // read would repair it again.
    QCOMPARE(int(entry.query(folder.executable)), int(AutoStartEntry::State::ThisProgram));
    // Storage started empty, so this value can only come from the sync with the system's state.
    QCOMPARE(storage.getBool(AutoStartService::kPreference), std::optional<bool>(true));
    QVERIFY(log.has(LogLevel::Info, kModule, "linux auto start entry exists but path mismatch"));
    QVERIFY(log.has(LogLevel::Info, kModule, "Adding linux auto start entry for: " + folder.executable));
    QVERIFY(log.has(LogLevel::Info, kModule, "Synced local setting with system setting: true"));
    QVERIFY(log.has(LogLevel::Info, kModule, "Auto start setting loaded: true"));
  }

  void enableThenDisableThenDisableAgain() {
    Folder folder;
    RecordingLog log;
    MemoryStorage storage;
    XdgAutoStartEntry entry(folder.autostart());
    AutoStartService service(log, storage, entry, folder.executable);
    QVERIFY(!service.getAutoStartSetting());
    QVERIFY(log.has(LogLevel::Info, kModule, "linux auto start is disabled"));

    // The autostart folder does not exist yet, as this test never calls folder.write(); enabling
    // has to create it along with the file.
    QVERIFY(service.setAutoStartSetting(true));
    QVERIFY(QFile::exists(folder.file()));
    QVERIFY(log.has(LogLevel::Info, kModule, "System auto start enabled"));
    QVERIFY(service.getAutoStartSetting());
    QVERIFY(log.has(LogLevel::Info, kModule, "linux auto start is enabled"));

    QVERIFY(service.setAutoStartSetting(false));
    QVERIFY(!QFile::exists(folder.file()));
    QVERIFY(log.has(LogLevel::Info, kModule, "linux auto start entry removed successfully"));
    // Disabling what is already gone counts as success, and the log tells the two cases apart.
    QVERIFY(service.setAutoStartSetting(false));
    QVERIFY(log.has(LogLevel::Info, kModule, "linux auto start entry was already removed"));
    QVERIFY(log.has(LogLevel::Info, kModule, "System auto start disabled"));
    QVERIFY(!log.has(LogLevel::Error, kModule, ""));
    // The preference is stored as false, not removed.
    QCOMPARE(storage.getBool(AutoStartService::kPreference), std::optional<bool>(false));
  }

  // The system's failures are logged; only a preference that cannot be stored fails the call.
  void failuresOfTheEntry_data() {
    QTest::addColumn<bool>("fail");    // the write is refused
    QTest::addColumn<bool>("ignore");  // the write reports success and changes nothing
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("error");
    QTest::newRow("enable refused") << true << false << true << "Failed to add auto start entry: write refused";
    QTest::newRow("enable not taken") << false << true << true << "Auto start entry was added but verification failed";
    QTest::newRow("disable refused") << true << false << false << "Failed to delete auto start entry: remove refused";
    QTest::newRow("disable not taken") << false << true << false << "Auto start entry was deleted but still exists";
  }
  void failuresOfTheEntry() {
    QFETCH(bool, fail);
    QFETCH(bool, ignore);
    QFETCH(bool, enable);
    QFETCH(QString, error);
    RecordingLog log;
    MemoryStorage storage;
    MemoryAutoStartEntry entry;
    // Disabling needs an entry to remove, so those rows start with this program registered; the
    // enable rows start from a fresh entry.
    if (!enable) entry.program = QStringLiteral("/usr/bin/zelvane_client");
    entry.failWrites = fail;
    entry.ignoreWrites = ignore;
    AutoStartService service(log, storage, entry, QStringLiteral("/usr/bin/zelvane_client"));
    // The call succeeds although the system entry failed, because the preference itself was
    // stored.
    QVERIFY(service.setAutoStartSetting(enable));
    const QString action = enable ? QStringLiteral("enable") : QStringLiteral("disable");
    bool found = false;
    for (const RecordingLog::Line& line : log.lines) {
      // The lines are searched by hand because message and error text must match on the same line.
      found |= line.level == LogLevel::Error && line.message == "Failed to " + action + " system auto start" &&
               line.error == error;
    }
    QVERIFY2(found, qPrintable(error));
    QVERIFY(log.has(LogLevel::Error, kModule, "Failed to " + action + " fake auto start"));
    QVERIFY(log.has(LogLevel::Info, kModule, "Auto start setting saved: "));

    // The entry keeps failing as before; what changes the result to false is that storage now
    // refuses the write too.
    storage.failWrites = true;
    QVERIFY(!service.setAutoStartSetting(enable));
    QVERIFY(log.has(LogLevel::Error, kModule, "Failed to save auto start setting"));
  }

  // A repair that does not take reads as disabled (and is not tried over and over).
  void aRepairThatDoesNotTakeReadsAsDisabled() {
    RecordingLog log;
    MemoryStorage storage;
    MemoryAutoStartEntry entry;
    entry.program = QStringLiteral("/opt/old/zelvane_client");
    // The rewrite reports success but leaves the old program in place, so only a second look at
    // the entry can reveal that it did not take.
    entry.ignoreWrites = true;
    AutoStartService service(log, storage, entry, QStringLiteral("/usr/bin/zelvane_client"));
    QVERIFY(!service.getAutoStartSetting());
    // One read makes one attempt: finding the mismatch again after the write must not start
    // another repair.
    QCOMPARE(entry.writes, 1);
  }

  // The first row meets every condition; each later row takes away exactly one, so a false answer
  // can be traced to that condition.
  void shouldAutoLogin_data() {
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("securePassword");
    QTest::addColumn<bool>("answer");
    QTest::newRow("all there") << true << true << "alice" << "ENC(pw)" << true;
    QTest::newRow("auto start off, credentials stored") << false << true << "alice" << "ENC(pw)" << false;
    QTest::newRow("not remembered") << true << false << "alice" << "ENC(pw)" << false;
    QTest::newRow("no user name") << true << true << "" << "ENC(pw)" << false;
    QTest::newRow("no password in the secure entry") << true << true << "alice" << "" << false;
  }
  void shouldAutoLogin() {
    QFETCH(bool, autoStart);
    QFETCH(bool, remember);
    QFETCH(QString, username);
    QFETCH(QString, securePassword);
    QFETCH(bool, answer);
    RecordingLog log;
    MemoryStorage storage;
    MemoryAutoStartEntry entry;
    const QString executable = QStringLiteral("/usr/bin/zelvane_client");
    if (autoStart) entry.program = executable;
    storage.bools.insert("remember_credentials", remember);
    // Empty columns leave the key out of storage altogether, so these rows test an absent value,
    // not an empty one.
    if (!username.isEmpty()) storage.strings.insert("username", username);
    if (!securePassword.isEmpty()) storage.secure.insert("password", securePassword);
    // A password left as a plain preference never counts.
    storage.strings.insert("password", "plain-in-the-file");
    AutoStartService service(log, storage, entry, executable);
    QObject context;
    std::optional<bool> result;
    service.shouldAutoLogin(&context, [&](bool value) { result = value; });
    QVERIFY(!result.has_value());  // from the event loop, never inside the call
    // Runs the event loop until the callback has delivered its value or the wait times out.
    QTRY_VERIFY(result.has_value());
    QCOMPARE(*result, answer);
    // Compared in both directions: the line must appear when auto start is off, and must not
    // appear when another condition is what blocks the login.
    QCOMPARE(log.has(LogLevel::Debug, kModule, "Auto start is disabled, skipping auto login"), !autoStart);
    // Neither the secure value nor the plain one may reach a log message, whatever the answer was.
    for (const RecordingLog::Line& line : log.lines) {
      QVERIFY(!line.message.contains("ENC(pw)") && !line.message.contains("plain-in-the-file"));
    }
  }
};

}  // namespace zelvane::client

// Supplies main() and the application object whose event loop the shouldAutoLogin callback depends
// on.
QTEST_MAIN(zelvane::client::AutoStartServiceTest)
#include "auto_start_service_test.moc"
