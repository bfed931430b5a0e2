// ClientUpdateService against a scripted cloud, a fake downloader and the Linux installer
// platform on a temporary folder with a fixed free-space figure, on a manual clock. The
// installation runs real scripts.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "services/cloud/api_security_service.h"
#include "services/cloud/fake_cloud_http_client.h"
#include "services/platform/fake/fixed_space_installer_platform.h"
#include "services/update/client_update_service.h"
#include "services/update/fake_update_downloader.h"
#include "services/update/test_signing_key.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

using namespace zelvane::client;
using namespace std::chrono_literals;
using testing::FakeCloudHttpClient;

namespace {

// Runs an update through its stages: an offer is scripted as the cloud's answer, a check turns it
// into a record, a download fetches and verifies the installer, and an installation starts it. Rig
// holds the parts that outlast a service, above all the storage and the folder, so a new service
// picks up what an earlier one left behind. One manual clock drives requests, retries, transfers
// and time limits, so callbacks arrive when a test advances it. Answers have to be scripted before
// the check that uses them, and makeService() returns a service that is already initialized. The
// installation tests also need the real event loop, because their scripts run as actual processes.
const QString kMain = QStringLiteral("https://update.test/main");
const QString kBackup = QStringLiteral("https://update.test/backup");
constexpr qint64 kMiB = 1024 * 1024;

// One service and everything it works with; a second service over the same storage and folder
// stands for a later use.
struct Rig {
  // `folder` is declared before `platform`, so its path exists when the platform is built. The
  // domain is stored because a check fails without one.
  Rig() : platform(folder.path(), 1024 * kMiB) {
    storage.strings.insert(QStringLiteral("domain"), QStringLiteral("corp.example"));
    // A complete, harmless script that exits with 0. An offer has to be made from these same bytes
    // for the downloaded file to verify.
    downloader.bytes = QByteArrayLiteral("#!/bin/sh\nexit 0\n");
  }

  std::unique_ptr<ClientUpdateService> makeService() {
    UpdateServiceParts parts{http, security, downloader, platform, storage, clock, log, {QUrl(kMain), QUrl(kBackup)},
                             key.publicPem(), QStringLiteral("1.6.0")};
    UpdateConfig config;
    // The configured address is the backup, yet the failover test expects the main address to be
    // tried first, as in the list given in `parts`.
    config.serverUrl = QUrl(kBackup);
    // Automatic and startup checks are off, so the requests counted in http.sent come from the
    // checks a test starts itself.
    config.enableAutoCheck = false;
    config.checkOnStartup = false;
    auto service = std::make_unique<ClientUpdateService>(config, std::move(parts));
    // initialize() returns an error value here, so a true result means failure. qFatal() ends the
    // whole test program, since no test could go on without a service.
    if (service->initialize()) qFatal("initialize failed");
    return service;
  }

  // An offer of `bytes` as the update service makes it.
  QJsonObject offer(const QByteArray& bytes, const QString& version = QStringLiteral("1.7.0")) const {
    // Digest, signature and size are all computed from `bytes`, so the offer is consistent in
    // itself. It fails verification once the downloader delivers something else or a test alters
    // one of the fields.
    return {{"updateAvailable", true},
            {"version", version},
            {"downloadUrl", "https://update.test/installer/" + version},
            {"hash", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
            {"hashType", "SHA-256"},
            {"signature", key.signBase64(bytes)},
            {"fileSize", bytes.size()},
            {"releaseNotes", QJsonObject{{"en", "Fixes"}}}};
  }
  // Uses the same parsing as a cloud answer, so a test that skips the check still downloads from a
  // realistic record.
  UpdateInfo offerInfo(const QByteArray& bytes) const { return UpdateInfo::fromServiceAnswer(offer(bytes)); }

  void answerMain(const QJsonObject& answer) {
    http.script(kMain + "/update/check", {FakeCloudHttpClient::answer(QJsonDocument(answer).toJson())});
  }

  // Reads the record from storage, which is what a later service would find, as opposed to
  // current(), which is the running service's own view.
  UpdateInfo saved() { return UpdateInfo::fromSavedText(storage.strings.value(UpdateInfo::kPreferenceKey).toUtf8()); }

  // Runs a check to its end; the outcome.
  std::pair<UpdateOutcome, UpdateInfo> check(UpdateService& service, bool force = false) {
    std::optional<std::pair<UpdateOutcome, UpdateInfo>> result;
    service.checkForUpdate({}, force, &context, [&](UpdateOutcome outcome, UpdateInfo info) { result = {outcome, info}; });
    // Five seconds leave room for the retries. With two backup timeouts of 1 s and pauses of 500
    // ms between attempts, a check still ends in time.
    clock.advance(5s);
    if (!result) qFatal("check did not end");
    return *result;
  }
  // Returns nullopt when the download has not ended within one second on the manual clock, whereas
  // check() treats a missing result as fatal.
  std::optional<UpdateOutcome> download(UpdateService& service, const UpdateInfo& info) {
    std::optional<UpdateOutcome> result;
    service.downloadUpdate(info, &context, [&](UpdateOutcome outcome) { result = outcome; });
    clock.advance(1s);
    return result;
  }

  // Order matters: the clock is declared before the HTTP client, security service and downloader
  // that are initialized with it.
  QTemporaryDir folder;
  testing::ManualClock clock;
  testing::RecordingLog log;
  testing::MemoryStorage storage;
  FakeCloudHttpClient http{clock};
  // Constant bytes together with the manual clock make the authentication headers repeatable, so a
  // test can build the same headers as the service and compare them.
  ApiSecurityService security{clock, [] { return QByteArray(16, 'n'); }};
  testing::FakeUpdateDownloader downloader{clock};
  fake::FixedSpaceInstallerPlatform platform;
  // Signs the offers, while its public half goes to the service, so the two match in every test
  // that leaves the signature alone.
  testing::TestSigningKey key;
  QObject context;
};

}  // namespace

class ClientUpdateServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void failoverToBackupAfterTwoAttemptsOnMain() {
    Rig rig;
    rig.http.script(kMain + "/update/check", {FakeCloudHttpClient::failure(CloudResponse::Failure::Network, "refused")});
    rig.http.script(kBackup + "/update/check", {FakeCloudHttpClient::answer(R"({"updateAvailable":false})")});
    auto service = rig.makeService();
    // The body is compared byte for byte, so the order of the fields and the absence of spaces
    // count. The authentication headers are built over this text too.
    const QByteArray body = R"({"domain":"corp.example","type":"windows","version":"1.6.0"})";
    ApiSecurityService::Headers expected{{"Content-Type", "application/json"}};
    // Built before the clock moves, because the first request goes out at this same moment and its
    // headers have to be identical.
    expected += rig.security.buildAuthHeaders(body, "/update/check");
    const auto [outcome, info] = rig.check(*service);
    QVERIFY(outcome.ok());
    QCOMPARE(info.status, UpdateStatus::None);
    // Two attempts on the main address plus one on the backup, which answers at once.
    QCOMPARE(rig.http.sent.size(), 3);
    QCOMPARE(rig.http.sent[0].request.url.toString(), kMain + "/update/check");
    // The retry on the same address waits half a second.
    QCOMPARE(rig.http.sent[1].at - rig.http.sent[0].at, 500ms);
    QCOMPARE(rig.http.sent[2].request.url.toString(), kBackup + "/update/check");
    const CloudRequest& request = rig.http.sent[0].request;
    QCOMPARE(request.body, body);
    QCOMPARE(request.headers, expected);
    QCOMPARE(request.timeout, 600s);
    // The failure is delivered without a delay, so the manual clock shows 0 ms for the attempt.
    QVERIFY(rig.log.has(LogLevel::Warning, "UpdateService", "attempt 2 to " + kMain + "/update/check failed in 0 ms"));
  }

  void failedCheckCountsForTheCooldownOfTheNextService() {
    Rig rig;
    // An HTTP 503 counts as a failed attempt even though its body is valid JSON, so the service
    // retries and then moves on to the backup.
    rig.http.script(kMain + "/update/check", {FakeCloudHttpClient::answer("{}", 503)});
    FakeCloudHttpClient::Outcome slow = FakeCloudHttpClient::failure(CloudResponse::Failure::Timeout, "slow");
    slow.after = 1s;
    rig.http.script(kBackup + "/update/check", {slow});
    auto first = rig.makeService();
    const auto [outcome, info] = rig.check(*first);
    // The reported error is that of the backup's timeout, not the main server's 503.
    QCOMPARE(outcome.error, QStringLiteral("Update server timeout: slow"));
    QCOMPARE(info.status, UpdateStatus::Failed);
    first->dispose();
    // Two attempts on each of the two addresses.
    QCOMPARE(rig.http.sent.size(), 4);

    auto second = rig.makeService();
    // A check that is held off still ends with an ok outcome; the unchanged request count below
    // shows that it did not reach the network.
    QVERIFY(rig.check(*second).first.ok());
    QCOMPARE(rig.http.sent.size(), 4);  // held off by the saved last check time
    QVERIFY(rig.log.has(LogLevel::Info, "UpdateService", "Skipping update check due to 60-minute limit"));
    // 61 minutes lie just beyond the 60-minute limit, so the next check asks both addresses twice
    // again and the count goes from 4 to 8.
    rig.clock.advance(61min);
    rig.check(*second);
    QCOMPARE(rig.http.sent.size(), 8);
  }

  void emptyDomainFails() {
    Rig rig;
    rig.storage.strings.remove("domain");
    auto service = rig.makeService();
    QCOMPARE(rig.check(*service).first.error, QStringLiteral("User domain is required for update check"));
    // The missing domain is noticed before a request is built, so the servers are not contacted.
    QVERIFY(rig.http.sent.isEmpty());
  }

  void timeoutCutsAfterTwoSecondsAndIgnoresTheLateAnswer() {
    Rig rig;
    // A valid offer: if the late answer were heeded, it would report an available update.
    FakeCloudHttpClient::Outcome late = FakeCloudHttpClient::answer(QJsonDocument(rig.offer("x")).toJson());
    late.after = 5s;
    rig.http.script(kMain + "/update/check", {late});
    auto service = rig.makeService();
    QList<UpdateInfo> answers;
    service->checkForUpdateWithTimeout({}, &rig.context, [&](UpdateInfo info) { answers.append(info); });
    // At 1999 ms there is no answer yet, and 1 ms later there is exactly one, so the limit is 2000
    // ms.
    rig.clock.advance(1999ms);
    QVERIFY(answers.isEmpty());
    rig.clock.advance(1ms);
    QCOMPARE(answers.size(), 1);
    // The caller gets a record without an update plus an error message, so it can carry on as if
    // there were nothing to install.
    QVERIFY(!answers[0].updateAvailable);
    QVERIFY(answers[0].errorMessage->startsWith("Check timed out or failed: "));
    // Passes the moment at 5 s when the late answer lands. The callback must not run a second
    // time.
    rig.clock.advance(10s);
    QCOMPARE(answers.size(), 1);
  }

  // The answer cannot say the installer is already on disk, or where.
  void answerCannotSteerTheRecord() {
    Rig rig;
    QJsonObject answer = rig.offer("x");
    answer.insert("status", "downloaded");
    answer.insert("localFilePath", "/bin/sh");
    rig.answerMain(answer);
    auto service = rig.makeService();
    const auto [outcome, info] = rig.check(*service);
    // The status is set by the service, not taken from the answer: "downloaded" becomes Available.
    QCOMPARE(info.status, UpdateStatus::Available);
    QVERIFY(!info.localFilePath);
    // The saved record has to equal the reported one, otherwise a later service could load the
    // path that was dropped here.
    QCOMPARE(rig.saved(), info);
    bool done = false;
    // Installing needs a downloaded file on record. Here the status is Available and the path is
    // empty, so it has to be refused.
    service->installUpdate(&rig.context, [&](UpdateOutcome o) { done = o.error == "Cannot install update: invalid state or missing file"; });
    // Even an immediate refusal is delivered through the clock, so due work has to be run before
    // `done` can be true.
    rig.clock.runDue();
    QVERIFY(done);
  }

  void verification_data() {
    QTest::addColumn<QString>("hashType");
    QTest::addColumn<bool>("rightDigest");
    QTest::addColumn<QString>("signature");  // "good", "other bytes", "garbage", "none"
    QTest::addColumn<bool>("verifies");
    QTest::addColumn<bool>("fetched");  // an offer no file can verify against is refused before the transfer
    QTest::newRow("SHA-256") << "SHA-256" << true << "good" << true << true;
    // Another spelling of the same algorithm is accepted.
    QTest::newRow("sha256") << "sha256" << true << "good" << true << true;
    // The MD5 and SHA-1 rows carry the correct digest for their algorithm, so they are refused
    // because of the algorithm and not because of a mismatch.
    QTest::newRow("MD5") << "MD5" << true << "good" << false << false;
    QTest::newRow("SHA-1") << "SHA-1" << true << "good" << false << false;
    // A well-formed but wrong digest, like a signature over other bytes, can be found out only
    // with the file at hand, so these two rows do fetch it.
    QTest::newRow("wrong digest") << "SHA-256" << false << "good" << false << true;
    QTest::newRow("signature of other bytes") << "SHA-256" << true << "other bytes" << false << true;
    // A signature that cannot be decoded, or is absent, shows before the transfer that no file
    // could pass, so nothing is downloaded.
    QTest::newRow("signature not Base64") << "SHA-256" << true << "garbage" << false << false;
    QTest::newRow("no signature") << "SHA-256" << true << "none" << false << false;
  }
  void verification() {
    QFETCH(QString, hashType);
    QFETCH(bool, rightDigest);
    QFETCH(QString, signature);
    QFETCH(bool, verifies);
    QFETCH(bool, fetched);
    Rig rig;
    const QByteArray bytes = rig.downloader.bytes;
    UpdateInfo info = rig.offerInfo(bytes);
    info.hashType = hashType;
    if (hashType == "MD5") info.hash = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    if (hashType == "SHA-1") info.hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    // 64 characters of valid hexadecimal is the length of a SHA-256 digest, so this passes as a
    // digest and fails when compared.
    if (!rightDigest) info.hash = QString(64, 'a');
    // A genuine signature by the right key, but over one byte more than the file has.
    if (signature == "other bytes") info.signature = rig.key.signBase64(bytes + "x");
    if (signature == "garbage") info.signature = "not*base64!";
    if (signature == "none") info.signature.reset();
    auto service = rig.makeService();
    const std::optional<UpdateOutcome> outcome = rig.download(*service, info);
    QVERIFY(outcome);
    const QString path = service->installerPath(info.version);
    QCOMPARE(outcome->ok(), verifies);
    QCOMPARE(rig.downloader.started.isEmpty(), !fetched);
    QCOMPARE(service->current().status, verifies ? UpdateStatus::Downloaded : UpdateStatus::Failed);
    // The file may be executable only after it has verified. A file that does not exist gives
    // false as well, so the refused offers fit the same check.
    const bool runnable = QFileInfo(path).isExecutable();
    QCOMPARE(runnable, verifies);
    if (!verifies) QCOMPARE(outcome->error, QStringLiteral("Downloaded file validation failed"));
    if (hashType == "MD5") QVERIFY(rig.log.has(LogLevel::Warning, "UpdateService", "Unsupported hash type: MD5"));
    // 0x0077 covers Qt's permission bits for group and others. A verified installer must grant
    // them nothing, so that other accounts can neither read, change nor run it.
    if (verifies) QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
  }

  void freeSpaceMustBeTwiceTheInstaller_data() {
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("starts");
    // With 1100 MiB free, 600 MiB would need 1200 and is refused, while 500 MiB needs 1000 and may
    // start.
    QTest::newRow("600 MiB") << 600 * kMiB << false;
    QTest::newRow("500 MiB") << 500 * kMiB << true;
  }
  void freeSpaceMustBeTwiceTheInstaller() {
    QFETCH(qint64, fileSize);
    QFETCH(bool, starts);
    Rig rig;
    rig.platform.setAvailableSpace(1100 * kMiB);
    UpdateInfo info = rig.offerInfo(rig.downloader.bytes);
    // The announced size is set apart from the real one, so the space check can be tested without
    // large files.
    info.fileSize = fileSize;
    auto service = rig.makeService();
    std::optional<UpdateOutcome> outcome;
    service->downloadUpdate(info, &rig.context, [&](UpdateOutcome o) { outcome = o; });
    // Long enough for the transfer to start but not to end, so the status can still be seen as
    // Downloading.
    rig.clock.advance(50ms);
    QCOMPARE(rig.downloader.started.size(), starts ? 1 : 0);
    if (starts) {
      QCOMPARE(rig.downloader.started[0].maxBytes, fileSize);  // capped at the announced size
      QCOMPARE(service->current().status, UpdateStatus::Downloading);
    } else {
      QCOMPARE(outcome->error, QStringLiteral("Insufficient storage space"));
    }
  }

  void unusableOffersAreRefused_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");
    // The version becomes part of the installer's path, so ".." or a slash could lead out of the
    // download folder.
    QTest::newRow("parent folder") << ".." << "https://update.test/i" << "Cannot download update: invalid state or missing information";
    QTest::newRow("path") << "../../x" << "https://update.test/i" << "Cannot download update: invalid state or missing information";
    // The version is fine here, so the refusal can come only from the URL's scheme, and the
    // message differs.
    QTest::newRow("http") << "1.7.0" << "http://update.test/i" << "Refusing to download the installer over an insecure URL";
  }
  void unusableOffersAreRefused() {
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(QString, error);
    Rig rig;
    UpdateInfo info = rig.offerInfo(rig.downloader.bytes);
    info.version = version;
    info.downloadUrl = url;
    auto service = rig.makeService();
    QCOMPARE(rig.download(*service, info)->error, error);
    QVERIFY(rig.downloader.started.isEmpty());
    // A refused offer must not leave a file in the folder, not even a partial one.
    QCOMPARE(QDir(rig.platform.downloadDirectory()).entryList(QDir::Files), QStringList());
  }

  void cancelSavesCancelled() {
    Rig rig;
    auto service = rig.makeService();
    // Attached after the service is built, so the list holds only the changes of this download.
    QSignalSpy changes(service.get(), &UpdateService::updateChanged);
    std::optional<UpdateOutcome> outcome;
    service->downloadUpdate(rig.offerInfo(rig.downloader.bytes), &rig.context, [&](UpdateOutcome o) { outcome = o; });
    rig.clock.advance(150ms);
    const qint64 size = rig.downloader.bytes.size();
    // By now the fake has delivered half the bytes. The script is 17 bytes long and the half is
    // rounded down, so the progress is 8/17, about 0.47, and not exactly 0.5.
    QCOMPARE(service->current().downloadProgress, static_cast<double>(size / 2) / static_cast<double>(size));
    service->cancelUpdate();
    rig.clock.advance(1s);
    QCOMPARE(outcome->kind, UpdateOutcome::Kind::Cancelled);
    QCOMPARE(outcome->error, QStringLiteral("用户取消了更新"));
    QCOMPARE(rig.saved().status, UpdateStatus::Cancelled);
    QCOMPARE(rig.downloader.cancelled, 1);
    // The installer's final path has to stay empty, or a later run would find a partial file
    // there.
    QVERIFY(!QFile::exists(service->installerPath(QStringLiteral("1.7.0"))));
    QStringList statuses;
    for (const auto& change : changes) statuses << updateStatusName(change.at(0).value<UpdateInfo>().status);
    // The record goes back to available before it becomes cancelled. The order matters because the
    // last state is the one that stays in storage.
    QCOMPARE(statuses, (QStringList{"downloading", "downloading", "available", "cancelled"}));
  }

  void verifiedFileFromAnEarlierRunSkipsTheDownload() {
    Rig rig;
    const UpdateInfo info = rig.offerInfo(rig.downloader.bytes);
    // The service is a temporary that is gone after this statement, so the next one has just the
    // storage and the file on disk to go by.
    QVERIFY(rig.download(*rig.makeService(), info)->ok());
    QCOMPARE(rig.downloader.started.size(), 1);
    auto later = rig.makeService();
    QVERIFY(rig.download(*later, info)->ok());
    // The count is still 1: the second service verified the file it found and did not fetch it
    // again.
    QCOMPARE(rig.downloader.started.size(), 1);
    QCOMPARE(later->current().status, UpdateStatus::Downloaded);
    QVERIFY(rig.log.has(LogLevel::Info, "UpdateService", "Existing file is valid, skipping download"));
    // A changed file is deleted and fetched again.
    QFile file(later->installerPath(info.version));
    // Appending keeps the file in place and its start intact, so the change shows in the digest
    // and signature, not in the file's absence.
    QVERIFY(file.open(QIODevice::Append));
    file.write("tampered");
    file.close();
    QVERIFY(rig.download(*rig.makeService(), info)->ok());
    QCOMPARE(rig.downloader.started.size(), 2);
  }

  void installerExitCodes() {
    Rig rig;
    const QString pidFile = rig.folder.filePath("pid");
    // The first script fails at once with 2, the second stays alive. Both exit with 3 unless their
    // sole argument is /S, so a wrong command line would show up as a different error. The second
    // writes its process id and then uses exec, which keeps that id for `sleep`, so the test can
    // later signal the right process.
    for (const auto& [script, expected] :
         {std::pair{QByteArray("#!/bin/sh\n[ \"$*\" = /S ] || exit 3\nexit 2\n"),
                    QStringLiteral("Failed to start installer: Installation failed with exit code: 2")},
          std::pair{"#!/bin/sh\n[ \"$*\" = /S ] || exit 3\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n", QString()}}) {
      // Set before the offer is made, so that its digest and signature fit the script of this
      // round.
      rig.downloader.bytes = script;
      const UpdateInfo info = rig.offerInfo(script);
      auto service = rig.makeService();
      QVERIFY(rig.download(*service, info)->ok());
      std::optional<UpdateOutcome> outcome;
      service->installUpdate(&rig.context, [&](UpdateOutcome o) { outcome = o; });
      // The status changes within the call itself, before anything is known about the process.
      QCOMPARE(service->current().status, UpdateStatus::Installing);
      // The script runs in real time, so this waits before the clock moves. The shell creates the
      // file before it writes to it, hence the check for a size above 0.
      if (expected.isEmpty()) QTRY_VERIFY(QFile::exists(pidFile) && QFileInfo(pidFile).size() > 0);
      rig.clock.advance(2s);
      if (expected.isEmpty()) {
        // After the 2 s above, an installer that is still running counts as started once another
        // 10 s have passed: at 9999 ms there is no outcome, 1 ms later there is.
        rig.clock.advance(9999ms);
        QVERIFY(!outcome);
        rig.clock.advance(1ms);
        QVERIFY(outcome && outcome->ok());
        QCOMPARE(rig.saved().status, UpdateStatus::Installed);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const auto installer = static_cast<pid_t>(pid.readAll().trimmed().toLongLong());
        // A result of 0 shows that the installer was still running after success was reported. It
        // is ended here so that it does not outlive the test.
        QCOMPARE(::kill(installer, SIGTERM), 0);
        // Until its process has been reaped and its QProcess (which lets it run on) deleted itself.
        QTRY_VERIFY(::kill(installer, 0) != 0);
        QTest::qWait(1);
      } else {
        // The exit arrives from the event loop, the answer then from the clock's next step.
        QTRY_VERIFY((rig.clock.runDue(), outcome.has_value()));
        QCOMPARE(outcome->error, expected);
        QCOMPARE(rig.saved().status, UpdateStatus::Failed);
        // The message is stored with the record, so a later service can still tell why the
        // installation failed.
        QCOMPARE(rig.saved().errorMessage, expected);
      }
      // Both rounds use the same version and thus the same path, so the file is removed to let the
      // next round start from an empty place.
      QFile::remove(service->installerPath(info.version));
    }
  }

  // The file is verified again right before it runs.
  void changedInstallerIsNotRun() {
    Rig rig;
    const QString marker = rig.folder.filePath("ran");
    // The script leaves a marker file when it runs, which makes an unwanted start visible.
    rig.downloader.bytes = "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n";
    auto service = rig.makeService();
    QVERIFY(rig.download(*service, rig.offerInfo(rig.downloader.bytes))->ok());
    QFile file(service->installerPath(QStringLiteral("1.7.0")));
    QVERIFY(file.open(QIODevice::Append));
    // One more newline leaves the script fully runnable, so only the renewed verification can keep
    // it from starting.
    file.write("\n");
    file.close();
    std::optional<UpdateOutcome> outcome;
    service->installUpdate(&rig.context, [&](UpdateOutcome o) { outcome = o; });
    // Longer than the 12 s after which a running installer would have been reported as a success.
    rig.clock.advance(13s);
    QVERIFY(outcome->error.startsWith("Failed to start installer: "));
    QVERIFY(!QFile::exists(marker));
  }

  void cleanupKeepsTheNewestInstaller() {
    Rig rig;
    // The service does not exist yet, so the test creates the folder itself.
    QVERIFY(QDir().mkpath(rig.platform.downloadDirectory()));
    const QDir folder(rig.platform.downloadDirectory());
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // The number is an age in minutes before `base`. update_1.2.run is the newest although it is
    // created second, and notes.txt is the oldest but has to survive because it is not an
    // installer.
    for (const auto& [name, age] : {std::pair{"update_1.0.run", 3}, {"update_1.2.run", 1}, {"update_1.1.run", 2}, {"notes.txt", 9}}) {
      QFile file(folder.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      // Sets the modification time explicitly, since files written one right after the other could
      // end up with the same time. QFile needs the file open for this.
      QVERIFY(file.setFileTime(base.addSecs(-age * 60), QFileDevice::FileModificationTime));
    }
    // The cleanup needs no call of its own: creating and initializing a service, here dropped at
    // once, is enough.
    rig.makeService();
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name), (QStringList{"notes.txt", "update_1.2.run"}));
  }
};

// No widgets are involved, so an application without a GUI will do. It still supplies the event
// loop that QProcess and the QTRY checks rely on.
QTEST_GUILESS_MAIN(ClientUpdateServiceTest)
#include "client_update_service_test.moc"
