// The device id: the platform's name when it has one, else the stored identifier, else a new
// version-4 UUID that is stored; worked out once. The Linux identity: host name and an
// application-specific id of /etc/machine-id, the same as systemd's, never the machine id itself.
// The about model: the id asked once from the event loop, the update check's mark, the links.

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include "services/device/about_model.h"
#include "services/device/device_info.h"
#include "services/platform/fake/fixed_device_identity.h"
#include "services/platform/linux/machine_id_device_identity.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

using namespace zelvane::client;
using fake::FixedDeviceIdentity;
using testing::MemoryStorage;
using testing::RecordingLog;

namespace {

// 32 hex digits with letters among them, so that the upper-case row differs from it as text while
// decoding to the same 16 bytes.
const QString kMachineId = QStringLiteral("0123456789abcdef0123456789abcdef");

// Returns the path of the written file, or an empty path when it cannot be opened. The QFile is a
// local, so it is flushed and closed on return and the identity under test reads the full content.
QString writeFile(const QTemporaryDir& dir, const QByteArray& content) {
  const QString path = dir.filePath(QStringLiteral("machine-id"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write(content);
  return path;
}

}  // namespace

// Each test builds its own identity, storage and log and hands them to a DeviceInfo, then looks at
// those same objects for what was asked, stored and logged. They are declared before the
// DeviceInfo, and that before the AboutModel, so the users are destroyed before what they use.
class DeviceInfoTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The rows run from the strongest source to the weakest. The first one gives both a platform
  // name and a stored id, so it proves the order between them and not only that a name is used.
  void theSourceOfTheId_data() {
    QTest::addColumn<QString>("platform");  // empty: none
    QTest::addColumn<QString>("stored");    // empty: none
    QTest::addColumn<QString>("expected");  // empty: a new UUID
    QTest::newRow("the platform's name") << "host-abc" << "stored-id" << "host-abc";
    QTest::newRow("no platform name: the stored id") << "" << "stored-id" << "stored-id";
    QTest::newRow("nothing: a new UUID, stored") << "" << "" << "";
  }
  void theSourceOfTheId() {
    QFETCH(QString, platform);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // The explicit optional in the second arm gives both arms of the conditional a common type;
    // nullopt and a plain QString have none.
    FixedDeviceIdentity identity(platform.isEmpty() ? std::nullopt : std::optional<QString>(platform));
    MemoryStorage storage;
    // The key is set only when the row has an id, so the last row tests a key that is absent and
    // not one with an empty value.
    if (!stored.isEmpty()) storage.strings.insert(DeviceInfo::kPreferenceKey, stored);
    RecordingLog log;
    DeviceInfo device(identity, storage, log);
    const QString id = device.getDeviceId();
    if (expected.isEmpty()) {
      // A new id must be a random UUID, and the stored text must be exactly what was returned, or
      // the next run would show another id.
      QCOMPARE(QUuid::fromString(id).version(), QUuid::Random);
      QCOMPARE(storage.strings.value(DeviceInfo::kPreferenceKey), id);
    } else {
      QCOMPARE(id, expected);
    }
    QCOMPARE(device.getDeviceId(), id);
    // Still one question after two calls, also in the rows where the platform had no name: the
    // lack of a name is remembered through the id that was worked out instead.
    QCOMPARE(identity.asked, 1);
  }

  // Two openings of the about screen, in two runs, without the machine's id: the same identifier.
  void withoutTheMachineIdTwoRunsShowTheSameStoredId() {
    // The folder stays empty, so the path given below names no file. The host name is there, yet
    // without the machine id there is no device name.
    QTemporaryDir dir;
    MemoryStorage storage;
    RecordingLog log;
    MachineIdDeviceIdentity missing(dir.filePath(QStringLiteral("no-machine-id")), [] { return QStringLiteral("box"); });
    QVERIFY(!missing.deviceName());
    // Each DeviceInfo is a temporary that is gone at the end of its line, so nothing held in
    // memory can reach the second one. The ids can match only through the shared storage.
    const QString first = DeviceInfo(missing, storage, log).getDeviceId();
    const QString second = DeviceInfo(missing, storage, log).getDeviceId();
    QVERIFY(!QUuid::fromString(first).isNull());
    QCOMPARE(second, first);
  }

  // With writes failing, the second call cannot find the id in storage. An equal answer proves
  // that the object itself keeps it; otherwise each call would make a new UUID.
  void aNewIdThatCannotBeStoredIsKeptForTheProcess() {
    FixedDeviceIdentity identity;
    MemoryStorage storage;
    storage.failWrites = true;
    RecordingLog log;
    DeviceInfo device(identity, storage, log);
    const QString id = device.getDeviceId();
    QVERIFY(!QUuid::fromString(id).isNull());
    QCOMPARE(device.getDeviceId(), id);
    QVERIFY(log.has(LogLevel::Warning, QStringLiteral("DeviceInfo"), QStringLiteral("Failed to store")));
  }

  // Each row is one content of the machine id file with a host name; `named` tells whether the two
  // together give a device name.
  void machineIdFileForms_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("named");
    QTest::newRow("a machine id with its line feed") << (kMachineId.toLatin1() + "\n") << "box" << true;
    // Expects the same name as the lower-case row, because the expected id is computed from the
    // bytes and the case of the digits is lost in decoding.
    QTest::newRow("upper-case hex") << kMachineId.toUpper().toLatin1() << "box" << true;
    QTest::newRow("not yet set up") << QByteArray("uninitialized\n") << "box" << false;
    QTest::newRow("all zero") << QByteArray(32, '0') << "box" << false;
    // 31 digits, one fewer than a machine id has: a shortened id is refused and not padded.
    QTest::newRow("too short") << kMachineId.left(31).toLatin1() << "box" << false;
    QTest::newRow("empty file") << QByteArray() << "box" << false;
    // The id is valid here and only the host name is empty, so this row shows that both parts are
    // needed.
    QTest::newRow("no host name") << kMachineId.toLatin1() << "" << false;
  }
  void machineIdFileForms() {
    QFETCH(QByteArray, content);
    QFETCH(QString, host);
    QFETCH(bool, named);
    QTemporaryDir dir;
    MachineIdDeviceIdentity identity(writeFile(dir, content), [host] { return host; });
    const std::optional<QString> name = identity.deviceName();
    QCOMPARE(name.has_value(), named);
    // The rows without a name end here; reading the empty optional below would be undefined.
    if (!named) return;
    // Computed with the class's own function, so this test covers reading the file and joining the
    // parts, for example "box-" and 32 digits. Whether the derivation itself is right is left to
    // the comparison with systemd below.
    const QString expected = MachineIdDeviceIdentity::applicationSpecificId(QByteArray::fromHex(kMachineId.toLatin1()),
                                                                            MachineIdDeviceIdentity::applicationId());
    QCOMPARE(*name, QStringLiteral("box-") + expected);
    // The name may be shown or sent, so the raw machine id must not appear in it, in either case
    // of letters.
    QVERIFY(!name->contains(kMachineId, Qt::CaseInsensitive));
  }

  // The derivation is systemd's: `systemd-id128 machine-id --app-specific=<our id>` on this host
  // gives the same 32 digits (skipped where the tool or the machine id is missing).
  void theIdIsSystemdsApplicationSpecificId() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-id128"));
    QFile machineId(QStringLiteral("/etc/machine-id"));
    if (tool.isEmpty() || !machineId.open(QIODevice::ReadOnly)) QSKIP("systemd-id128 or /etc/machine-id missing");
    // The line feed is trimmed and the 32 digits become the 16 bytes the derivation works on.
    const QByteArray raw = QByteArray::fromHex(machineId.readAll().trimmed());
    QProcess process;
    process.start(tool, {QStringLiteral("machine-id"),
                         QStringLiteral("--app-specific=") + QString::fromLatin1(MachineIdDeviceIdentity::applicationId().toHex())});
    // Waits up to ten seconds. The result is also false when the tool could not be started, so a
    // start failure fails the test here and is not skipped.
    QVERIFY(process.waitForFinished(10000));
    if (process.exitCode() != 0) QSKIP("systemd-id128 could not read the machine id");
    const QString fromSystemd = QString::fromLatin1(process.readAllStandardOutput().trimmed());
    QCOMPARE(MachineIdDeviceIdentity::applicationSpecificId(raw, MachineIdDeviceIdentity::applicationId()),
             fromSystemd);
    // The same comparison through the whole class: it opens the real file itself and puts the host
    // name in front.
    QCOMPARE(MachineIdDeviceIdentity(machineId.fileName(), [] { return QStringLiteral("h"); }).deviceName(),
             std::optional<QString>(QStringLiteral("h-") + fromSystemd));
  }

  // The request only marks the model as loading; the device is asked later, from the event loop,
  // so the screen can be drawn first.
  void theAboutModelAsksForTheIdOnceFromTheEventLoop() {
    FixedDeviceIdentity identity(QStringLiteral("host-1"));
    MemoryStorage storage;
    RecordingLog log;
    DeviceInfo device(identity, storage, log);
    MessageBar bar;
    AboutModel about(device, storage, bar, [] { return true; }, {}, {});
    QCOMPARE(about.deviceIdState(), AboutModel::DeviceIdState::NotAsked);
    about.requestDeviceId();
    QCOMPARE(about.deviceIdState(), AboutModel::DeviceIdState::Loading);
    // No event loop has run since the request, so a count above zero would mean the id was worked
    // out inside the call. QTRY_COMPARE below then runs the loop until the state changes.
    QCOMPARE(identity.asked, 0);
    QTRY_COMPARE(about.deviceIdState(), AboutModel::DeviceIdState::Ready);
    QCOMPARE(about.deviceId(), QStringLiteral("host-1"));
    // Asking again when the id is there must not fall back to Loading, and the count stays at one.
    about.requestDeviceId();
    QCOMPARE(about.deviceIdState(), AboutModel::DeviceIdState::Ready);
    QCOMPARE(identity.asked, 1);
  }

  void theUpdateCheckRunsOnceAtATimeWithTheSignedInDomain() {
    FixedDeviceIdentity identity;
    MemoryStorage storage;
    // The check is expected to receive the domain found under this key.
    storage.strings.insert(QStringLiteral("domain"), QStringLiteral("corp.example"));
    RecordingLog log;
    DeviceInfo device(identity, storage, log);
    MessageBar bar;
    AboutModel about(device, storage, bar, [] { return true; }, {}, {});
    about.checkUpdate();  // no hook: nothing
    QVERIFY(!about.checkingUpdate());

    QStringList domains;
    // The hook parks its end callback here, so the test decides when a check ends and can look at
    // the model while one runs.
    std::function<void()> finish;
    QSignalSpy available(&about, &AboutModel::updateCheckAvailableChanged);
    about.setUpdateCheck([&](const QString& domain, std::function<void()> finished) {
      domains << domain;
      finish = std::move(finished);
    });
    QCOMPARE(available.size(), 1);
    QVERIFY(about.updateCheckAvailable());
    about.checkUpdate();
    QVERIFY(about.checkingUpdate());
    about.checkUpdate();  // ignored while it runs
    // One entry after two calls: the second call did not reach the hook.
    QCOMPARE(domains, QStringList{"corp.example"});
    finish();
    QVERIFY(!about.checkingUpdate());
    finish();  // a second end changes nothing
    about.checkUpdate();
    QCOMPARE(domains.size(), 2);
    QVERIFY(about.checkingUpdate());

    // A check that ends at once (a failure before any request) leaves no mark behind.
    about.setUpdateCheck([](const QString&, std::function<void()> finished) { finished(); });
    // Ends the check begun with the earlier hook, which still runs. Without this the next
    // checkUpdate would be ignored and the new hook would not be tried.
    finish();
    // The hook calls `finished` before it returns, so the mark has to be set before the hook is
    // called. Set afterwards, it would stay on with nothing left to clear it.
    about.checkUpdate();
    QVERIFY(!about.checkingUpdate());
  }

  void linksFollowTheLanguageAndAFailureIsShown_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("url");
    QTest::newRow("terms, en") << true << int(AboutModel::Link::TermsOfService) << "https://maker.test/term_service_en";
    QTest::newRow("terms, zh") << false << int(AboutModel::Link::TermsOfService) << "https://maker.test/term_service_zh";
    QTest::newRow("privacy, en") << true << int(AboutModel::Link::PrivacyPolicy) << "https://maker.test/privacy_policy_en";
    QTest::newRow("privacy, zh") << false << int(AboutModel::Link::PrivacyPolicy)
                                 << "https://maker.test/privacy_policy_zh";
    // The website is the plain base address with no language ending, while the other links add a
    // page name that ends in "_en" or "_zh".
    QTest::newRow("website") << false << int(AboutModel::Link::Website) << "https://maker.test";
  }
  void linksFollowTheLanguageAndAFailureIsShown() {
    QFETCH(bool, english);
    QFETCH(int, link);
    QFETCH(QString, url);
    FixedDeviceIdentity identity;
    MemoryStorage storage;
    RecordingLog log;
    DeviceInfo device(identity, storage, log);
    MessageBar bar;
    QList<QUrl> opened;
    // Captured by reference, like `opened`, so turning it to false later makes the same model's
    // next link fail.
    bool opens = true;
    AboutModel about(device, storage, bar, [english] { return english; },
                     [&](const QUrl& target) {
                       opened << target;
                       return opens;
                     },
                     {QStringLiteral("1.6.0"), QStringLiteral("https://maker.test"), QStringLiteral("(c)")});
    about.open(AboutModel::Link(link));
    QCOMPARE(opened, QList<QUrl>{QUrl(url)});
    // An opened link says nothing; the bar must still be empty here so that the text below can
    // only come from the failure.
    QVERIFY(bar.text().isEmpty());
    opens = false;
    about.open(AboutModel::Link(link));
    QCOMPARE(bar.text(), english ? QStringLiteral("Failed to open link") : QStringLiteral("打开链接失败"));
  }
};

QTEST_GUILESS_MAIN(DeviceInfoTest)
#include "device_info_test.moc"
