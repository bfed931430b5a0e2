// The password's encryption and the device salt agree between the two programs: the UI's
// SimpleEncryptor and DeviceSaltManager against the backend's credential decoding and its salt,
// on fixed vectors (computed apart from both, for the development build settings) and on
// random texts. Then the device UUID file.

#include <QRandomGenerator>
#include <QtTest>

#include "build_settings.h"
#include "config/credential.h"
#include "services/config/device_salt_manager.h"
#include "services/config/simple_encryptor.h"
#include "storage_test_support.h"
#include "support/recording_log.h"

namespace zelvane::client {
namespace {

using testing::modeOf;
using testing::readFile;
using testing::RecordingLog;
using testing::writeFile;

// The source name that the log checks below expect beside the level and the message.
const QString kModule = QStringLiteral("DeviceSaltManager");

// Both programs are compared on UTF-8 bytes, so a QString goes to the backend functions through
// this conversion only. A non-ASCII character therefore counts as several bytes: "é" is two.
std::string bytesOf(const QString& text) { return text.toUtf8().toStdString(); }

// What the backend makes of the UI's text: the password bytes, or none when it refuses the text.
std::optional<QByteArray> backendDecrypt(const QString& encoded) {
  // A refusal and an accepted empty password stay apart here: the first gives nullopt, the second
  // an engaged optional that holds an empty array. The UI's decrypt returns an empty QString for
  // both.
  auto decoded = config::SimpleDecryptCredential(bytesOf(encoded));
  if (!decoded) return std::nullopt;
  return QByteArray::fromStdString(decoded->Reveal());
}

// The expected texts in the vector tables hold only for this build constant. Under other settings
// the encryption vectors are skipped and the literal salts are not compared, while the checks of
// one program against the other still run.
bool developmentSettings() { return build::kDeviceIdConstant == "zelvane-dev-device-id-00000001"; }

QString randomText(QRandomGenerator& random) {
  QString text;
  // The upper bound is exclusive, so lengths run from 0 to 79 code points and the empty text can
  // occur.
  const int length = random.bounded(0, 80);
  for (int i = 0; i < length; ++i) {
    // Starts at the space, which keeps control characters out, and ends at 0x10FFFE because the
    // bound is exclusive. Codes above 0xFFFF become two QChars, so the text can be longer than the
    // drawn length.
    char32_t code = random.bounded(0x20u, 0x10FFFFu);
    // A lone surrogate has no UTF-8 form. It would be replaced during the conversion to bytes, and
    // the text read back could not equal the one drawn.
    if (code >= 0xD800 && code <= 0xDFFF) code = 0x4E2D;  // no lone surrogates
    text += QString::fromUcs4(&code, 1);
  }
  return text;
}

}  // namespace

// Qt Test runs the private slots and feeds each row of a slot ending in _data to the slot of the
// same name without that ending. The tests share no state: those that touch the disk make their
// own temporary folder, log and manager, so the order of the slots does not matter.
class SimpleEncryptorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fixedVectorsAgreeWithTheBackend_data();
  void fixedVectorsAgreeWithTheBackend();
  void randomTextsCrossBothWays();
  void bothRefuseWhatIsNotBase64_data();
  void bothRefuseWhatIsNotBase64();
  void decryptOfNonUtf8IsEmpty();
  void saltVectorsAgreeWithTheBackend_data();
  void saltVectorsAgreeWithTheBackend();
  void uuidFile_data();
  void uuidFile();
  void uuidIsCachedAfterTheFirstRead();
  void unusableUuidFileGivesNoUuidAndNoCrash();
};

void SimpleEncryptorTest::fixedVectorsAgreeWithTheBackend_data() {
  QTest::addColumn<QString>("plain");
  QTest::addColumn<QString>("encrypted");
  // The row lengths follow base64: no bytes give no text, one byte gives two characters and two of
  // padding, and the nine of "Passw0rd!" give twelve with no padding. The non-ASCII row is 3 + 3 +
  // 4 + 2 = 12 UTF-8 bytes, hence sixteen characters. The last row's forty bytes are there to run
  // past the key's end.
  QTest::newRow("empty") << QString() << QString();
  QTest::newRow("one letter") << QStringLiteral("a") << QStringLiteral("XA==");
  QTest::newRow("ASCII") << QStringLiteral("Passw0rd!") << QStringLiteral("bXmU8pPoffuA");
  QTest::newRow("non-ASCII") << QStringLiteral("密码🔒é") << QStringLiteral("2LdhZkRZ/wA1HVDA");
  QTest::newRow("longer than the key") << QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD")
                                       << QStringLiteral("DSnVstDtOaiZtvILz9J4wJelj20NVOk8B2Ps5ox75zRKYJ77pZpM2w==");
}

void SimpleEncryptorTest::fixedVectorsAgreeWithTheBackend() {
  QFETCH(QString, plain);
  QFETCH(QString, encrypted);
  if (!developmentSettings()) QSKIP("the vectors are those of the development build settings");
  const SimpleEncryptor encryptor;
  // Four checks, two for each program, against the same literal. Comparing the programs only with
  // each other would miss a change made to both alike, after which stored passwords would no
  // longer decrypt.
  QCOMPARE(encryptor.encrypt(plain), encrypted);
  QCOMPARE(QString::fromStdString(config::SimpleEncryptCredential(bytesOf(plain))), encrypted);
  QCOMPARE(backendDecrypt(encrypted), plain.toUtf8());
  QCOMPARE(encryptor.decrypt(encrypted), plain);
}

void SimpleEncryptorTest::randomTextsCrossBothWays() {
  // The fixed seed gives the same 500 texts in every run, so a failing round can be repeated.
  QRandomGenerator random(20240611);
  const SimpleEncryptor encryptor;
  for (int round = 0; round < 500; ++round) {
    const QString text = randomText(random);
    // One program encrypts and the other decrypts, in both directions. A round trip inside one
    // program would also pass with a private format that the other cannot read.
    QCOMPARE(backendDecrypt(encryptor.encrypt(text)), text.toUtf8());
    QCOMPARE(encryptor.decrypt(QString::fromStdString(config::SimpleEncryptCredential(bytesOf(text)))), text);
  }
}

void SimpleEncryptorTest::bothRefuseWhatIsNotBase64_data() {
  QTest::addColumn<QString>("text");
  // The first two rows are valid vectors cut short: "XA==" without its padding, and the ASCII
  // vector without its last character, which leaves eleven.
  QTest::newRow("no padding") << QStringLiteral("XA");
  QTest::newRow("length not a multiple of four") << QStringLiteral("bXmU8pPoffu");
  QTest::newRow("padding inside") << QStringLiteral("XA==XA==");
  QTest::newRow("three padding characters") << QStringLiteral("X===");
  // Twelve characters with the space counted, so the length is a multiple of four and only the
  // space itself can cause the refusal. A decoder that skips whitespace would fail this row.
  QTest::newRow("space") << QStringLiteral("bXmU 8pPoffu");
  // The characters - and _ belong to the URL-safe alphabet, where they stand in place of + and /.
  // Both decoders must keep to the standard one.
  QTest::newRow("URL alphabet") << QStringLiteral("ab-_");
  QTest::newRow("punctuation") << QStringLiteral("!!!!");
  QTest::newRow("non-ASCII") << QStringLiteral("éééé");
  // A password stored without encryption must not pass for an encrypted one. This one has nine
  // characters and an exclamation mark, so it fails on length and on alphabet.
  QTest::newRow("plain password") << QStringLiteral("Passw0rd!");
}

void SimpleEncryptorTest::bothRefuseWhatIsNotBase64() {
  QFETCH(QString, text);
  QCOMPARE(SimpleEncryptor().decrypt(text), QString());
  QCOMPARE(backendDecrypt(text), std::nullopt);
}

// Bytes that the backend accepts as a password but that are no UTF-8 text read as empty in the UI.
void SimpleEncryptorTest::decryptOfNonUtf8IsEmpty() {
  // None of these three bytes can stand where it does in valid UTF-8. The backend's encryption
  // makes the text because the UI's encrypt takes a QString, which cannot carry such bytes.
  const QString encoded = QString::fromStdString(config::SimpleEncryptCredential("\xff\xfe\x80"));
  QVERIFY(backendDecrypt(encoded));
  QCOMPARE(SimpleEncryptor().decrypt(encoded), QString());
}

void SimpleEncryptorTest::saltVectorsAgreeWithTheBackend_data() {
  QTest::addColumn<QString>("uuid");
  QTest::addColumn<QString>("salt");
  // The first two rows are the same UUID in different letter case and have different salts. The
  // salt depends on the text as written, so changing the case of a stored UUID would change the
  // salt.
  QTest::newRow("lower case") << QStringLiteral("123e4567-e89b-42d3-a456-426614174000") << QStringLiteral("a9ab34880a8c6312");
  QTest::newRow("upper case, its own salt") << QStringLiteral("123E4567-E89B-42D3-A456-426614174000")
                                            << QStringLiteral("3e022021ccb00846");
  QTest::newRow("another") << QStringLiteral("f47ac10b-58cc-4372-a567-0e02b2c3d479") << QStringLiteral("95b842680a1250bd");
}

// The salt that the UI derives, from the text or from a UUID file, is the backend's.
void SimpleEncryptorTest::saltVectorsAgreeWithTheBackend() {
  QFETCH(QString, uuid);
  QFETCH(QString, salt);
  const QString backendSalt = QString::fromStdString(config::DeviceSalt(bytesOf(uuid)));
  QCOMPARE(DeviceSaltManager::saltOf(uuid), backendSalt);
  // The literal salts belong to the development constant; the comparisons with the backend's own
  // result hold under any settings.
  if (developmentSettings()) QCOMPARE(backendSalt, salt);

  QTemporaryDir root;
  // The helper creates the configs folder as well, so the manager finds a valid file on its first
  // read and has no reason to make a UUID of its own.
  writeFile(root.path() + QStringLiteral("/configs/device_salt_uuid.txt"), uuid.toLatin1());
  RecordingLog log;
  DeviceSaltManager manager(log, root.path() + QStringLiteral("/configs"));
  QCOMPARE(manager.getDeviceSalt(), backendSalt);
  QVERIFY(log.has(LogLevel::Debug, kModule, QStringLiteral("Device salt generated successfully")));
}

void SimpleEncryptorTest::uuidFile_data() {
  QTest::addColumn<QByteArray>("content");  // empty with `exists` false: no file
  QTest::addColumn<bool>("exists");
  QTest::addColumn<QString>("expectedUuid");  // empty: a new one
  QTest::addColumn<QString>("expectedLog");
  QTest::addColumn<bool>("warned");  // the line is a warning, else a debug line
  // A missing file is the normal first start and logs at debug level. A file that is there but
  // empty is a warning, though both end in a new UUID.
  QTest::newRow("no file") << QByteArray() << false << QString() << QStringLiteral("UUID file does not exist: ") << false;
  QTest::newRow("valid") << QByteArray("f47ac10b-58cc-4372-a567-0e02b2c3d479") << true
                         << QStringLiteral("f47ac10b-58cc-4372-a567-0e02b2c3d479") << QStringLiteral("UUID loaded from file: ") << false;
  QTest::newRow("upper case") << QByteArray("F47AC10B-58CC-4372-A567-0E02B2C3D479") << true
                              << QStringLiteral("F47AC10B-58CC-4372-A567-0E02B2C3D479")
                              << QStringLiteral("UUID loaded from file: ") << false;
  // Whitespace around the UUID is ignored when reading, yet the test also expects the file to keep
  // these bytes, so reading must not rewrite it trimmed.
  QTest::newRow("line end and spaces") << QByteArray("  f47ac10b-58cc-4372-a567-0e02b2c3d479\n") << true
                                       << QStringLiteral("f47ac10b-58cc-4372-a567-0e02b2c3d479")
                                       << QStringLiteral("UUID loaded from file: ") << false;
  QTest::newRow("empty") << QByteArray() << true << QString() << QStringLiteral("UUID file is empty: ") << true;
  QTest::newRow("only whitespace") << QByteArray(" \n") << true << QString() << QStringLiteral("UUID file is empty: ") << true;
  // The explicit length of 12 is needed because of the zero byte: without it the array would end
  // after the ten characters of "not a uuid".
  QTest::newRow("garbage") << QByteArray("not a uuid\x00\xff", 12) << true << QString()
                           << QStringLiteral("UUID file holds no valid UUID") << true;
  // The first digit of the third group is the version, here 1 where 4 is required. In the next row
  // the first digit of the fourth group is c, outside the 8, 9, a and b of the standard variant.
  QTest::newRow("version 1") << QByteArray("f47ac10b-58cc-1372-a567-0e02b2c3d479") << true << QString()
                             << QStringLiteral("UUID file holds no valid UUID") << true;
  QTest::newRow("bad variant") << QByteArray("f47ac10b-58cc-4372-c567-0e02b2c3d479") << true << QString()
                               << QStringLiteral("UUID file holds no valid UUID") << true;
  // Braces are the form that QUuid writes by default and also parses, so a check that relied on
  // QUuid alone would let this row through.
  QTest::newRow("with braces") << QByteArray("{f47ac10b-58cc-4372-a567-0e02b2c3d479}") << true << QString()
                               << QStringLiteral("UUID file holds no valid UUID") << true;
}

// A valid UUID file is used as it is; anything else gets a new version-4 UUID, saved in canonical
// form without a line end, owner-only, which the next start reads back.
void SimpleEncryptorTest::uuidFile() {
  QFETCH(QByteArray, content);
  QFETCH(bool, exists);
  QFETCH(QString, expectedUuid);
  QFETCH(QString, expectedLog);
  QFETCH(bool, warned);
  QTemporaryDir root;
  const QString configs = root.path() + QStringLiteral("/configs");
  const QString path = configs + QStringLiteral("/device_salt_uuid.txt");
  // In the row without a file the configs folder is missing too, so saving the new UUID has to
  // create it.
  if (exists) writeFile(path, content);

  RecordingLog log;
  DeviceSaltManager manager(log, configs);
  const std::optional<QString> uuid = manager.getDeviceUuid();
  QVERIFY(uuid);
  QVERIFY2(log.has(warned ? LogLevel::Warning : LogLevel::Debug, kModule, expectedLog), qPrintable(expectedLog));
  if (!expectedUuid.isEmpty()) {
    // Compared with its letter case, so the upper-case row fails if the manager lowers the text,
    // which would also give another salt.
    QCOMPARE(*uuid, expectedUuid);
    QCOMPARE(readFile(path), content);  // a valid file is left as it was
    return;
  }
  QVERIFY(DeviceSaltManager::isValidUuid(*uuid));
  QCOMPARE(*uuid, uuid->toLower());
  QCOMPARE(readFile(path), uuid->toLatin1());
  QCOMPARE(modeOf(path), QStringLiteral("600"));
  QVERIFY(log.has(LogLevel::Info, kModule, QStringLiteral("New device UUID generated and saved")));
  QCOMPARE(manager.getDeviceSalt()->size(), 16);

  RecordingLog nextLog;
  // A second manager starts with an empty cache, so it can return the same UUID only by reading
  // the saved file.
  QCOMPARE(DeviceSaltManager(nextLog, configs).getDeviceUuid(), uuid);
}

void SimpleEncryptorTest::uuidIsCachedAfterTheFirstRead() {
  QTemporaryDir root;
  const QString configs = root.path() + QStringLiteral("/configs");
  RecordingLog log;
  DeviceSaltManager manager(log, configs);
  const std::optional<QString> first = manager.getDeviceUuid();
  // With the file gone, only the cache can give the same UUID again. The last check also shows
  // that the second call wrote no new file.
  QVERIFY(QFile::remove(configs + QStringLiteral("/device_salt_uuid.txt")));
  QCOMPARE(manager.getDeviceUuid(), first);
  QVERIFY(log.has(LogLevel::Debug, kModule, QStringLiteral("Using cached device UUID")));
  QVERIFY(!QFile::exists(configs + QStringLiteral("/device_salt_uuid.txt")));
}

// The UUID file's place taken by a folder: it cannot be read, nor a new UUID saved. No UUID (a
// UUID that would change at every start would make the encrypted files unreadable), errors
// logged, and the folder is left alone.
void SimpleEncryptorTest::unusableUuidFileGivesNoUuidAndNoCrash() {
  QTemporaryDir root;
  const QString configs = root.path() + QStringLiteral("/configs");
  // The inner folder serves as a marker: if the manager cleared the path to make room for its
  // file, the last check would find it missing.
  QVERIFY(QDir().mkpath(configs + QStringLiteral("/device_salt_uuid.txt/inside")));
  RecordingLog log;
  DeviceSaltManager manager(log, configs);
  QCOMPARE(manager.getDeviceUuid(), std::nullopt);
  // This call must come before the log checks, since the message about the failed salt belongs to
  // it. Both getters return nullopt rather than a value made up for this run.
  QCOMPARE(manager.getDeviceSalt(), std::nullopt);
  QVERIFY(log.has(LogLevel::Error, kModule, QStringLiteral("Failed to load UUID from file")));
  QVERIFY(log.has(LogLevel::Error, kModule, QStringLiteral("Failed to save UUID to file")));
  QVERIFY(log.has(LogLevel::Error, kModule, QStringLiteral("Failed to get device UUID")));
  QVERIFY(log.has(LogLevel::Error, kModule, QStringLiteral("Failed to generate device salt")));
  QVERIFY(QFileInfo::exists(configs + QStringLiteral("/device_salt_uuid.txt/inside")));
}

}  // namespace zelvane::client

// Runs the class under a QCoreApplication, so no display is needed. The .moc file has to be
// included after it because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(zelvane::client::SimpleEncryptorTest)
#include "simple_encryptor_test.moc"
