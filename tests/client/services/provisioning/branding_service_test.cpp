// BrandingService against the scripted cloud: a new logo replaces the old one, an unchanged one
// stays, and every answer that is no usable SVG logo ends in the default logo with nothing kept.

#include <QSignalSpy>
#include <QtTest>

#include "provisioning_test_support.h"

namespace zelvane::client {
namespace {

using namespace testing;

// Runs branding checks against scripted answers and looks at the outcome in several places: the
// path handed to the callback, the path LogoManager shows, the logo files and the stored
// preferences. Each test but the last begins with storeFirst, which leaves version 1 on disk and
// recorded. It then scripts another answer for kBrandingUrl, or changes the provisioning object,
// and calls check again. The order matters, because an answer stays scripted until it is replaced.
const QString kLogoUrl = QStringLiteral("https://cloud.test/logo/corp/2.svg");
const QByteArray kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";

// Builds an answer that announces an update. The defaults describe an SVG at kLogoUrl, so a data
// row changes just the field it is about.
QJsonObject logoAnswer(const QString& version, const QString& type = "svg", const QString& url = kLogoUrl) {
  return {{"updated", true}, {"version", version}, {"logo", QJsonObject{{"url", url}, {"type", type}}}};
}

struct Branding {
  // Turns the callback into a return value by running the event loop until a path arrives. On a
  // timeout it returns a text that equals no logo path, so the caller's comparison fails with a
  // readable message.
  QString check(const std::optional<QJsonObject>& provisioning = provisioningObject()) {
    std::optional<QString> shown;
    app.branding.checkAndUpdateBranding(kDomain, provisioning, &app.context, [&](const QString& path) { shown = path; });
    return QTest::qWaitFor([&] { return shown.has_value(); }) ? *shown : QStringLiteral("no outcome");
  }
  // Stores logo version 1 through the cloud.
  QString storeFirst() {
    app.cloud.answer(kBrandingUrl, logoAnswer("1", "svg", "https://cloud.test/logo/corp/1.svg"));
    app.cloud.answer("https://cloud.test/logo/corp/1.svg", 200, kSvg);
    return check();
  }
  // The name the service is expected to give: version 2 is documents/logos/corp.example_2.svg
  // under the installation's root.
  QString logoFile(const QString& version) const {
    return app.root.path() + "/documents/logos/corp.example_" + version + ".svg";
  }
  Installation app;
};

}  // namespace

class BrandingServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aNewLogoReplacesTheOld() {
    Branding b;
    QCOMPARE(b.storeFirst(), b.logoFile("1"));
    b.app.cloud.answer(kBrandingUrl, logoAnswer("2"));
    b.app.cloud.answer(kLogoUrl, 200, kSvg);
    QCOMPARE(b.check(), b.logoFile("2"));
    // Only one version is kept, so storing version 2 has to delete the file of version 1.
    QVERIFY(!QFile::exists(b.logoFile("1")));
    QCOMPARE(b.app.logos.logoPath(), b.logoFile("2"));
    QCOMPARE(b.app.storage.getString("logo_version_corp.example"), std::optional<QString>("2"));
    QCOMPARE(b.app.storage.getString("logo_type_corp.example"), std::optional<QString>("svg"));
    QCOMPARE(b.app.storage.getString("logo_path_corp.example"), std::optional<QString>(b.logoFile("2")));
    // The check names the logo it holds and is signed for the organisation.
    const CloudRequest check = b.app.cloud.sentTo(kBrandingUrl).last();
    // The last check was sent while version 1 was still the stored one, so it names 1 although its
    // answer brought version 2.
    QCOMPARE(QJsonDocument::fromJson(check.body).object(),
             (QJsonObject{{"domain", kDomain}, {"type", "windows"}, {"logo_version", "1"}}));
    // value(1) gives an empty pair when the header is missing, so the comparison fails instead of
    // running past the list's end.
    QCOMPARE(check.headers.value(1).first, QByteArray("X-Auth-AppId"));
    QCOMPARE(check.headers.value(1).second, kAppId.toUtf8());
    QCOMPARE(b.app.cloud.sentTo(kLogoUrl).value(0).maxBodyBytes, 1024 * 1024);
  }

  void anUnchangedLogoStays() {
    Branding b;
    b.storeFirst();
    // Without this reset the logo would already be showing, and the test could not tell that the
    // check puts the stored file back.
    b.app.logos.resetToDefaultLogo();
    b.app.cloud.answer(kBrandingUrl, QJsonObject{{"updated", false}, {"version", "1"}});
    QCOMPARE(b.check(), b.logoFile("1"));
    QCOMPARE(b.app.logos.logoPath(), b.logoFile("1"));
    // The one request is storeFirst's: an unchanged answer must not download the logo again.
    QCOMPARE(b.app.cloud.sentTo("https://cloud.test/logo/corp/1.svg").size(), 1);
  }

  void whatIsNoUsableLogoClearsIt_data() {
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("logo");
    // Whether the logo's URL is requested at all. Rows with false are refused on the answer alone;
    // the others fail at or after the download.
    QTest::addColumn<bool>("fetched");
    QTest::newRow("png") << logoAnswer("2", "png") << 200 << kSvg << false;
    QTest::newRow("no logo object") << QJsonObject{{"updated", true}, {"version", "2"}} << 200 << kSvg << false;
    QTest::newRow("empty url") << logoAnswer("2", "svg", "") << 200 << kSvg << false;
    QTest::newRow("version climbing out") << logoAnswer("../../x") << 200 << kSvg << false;
    QTest::newRow("not SVG bytes") << logoAnswer("2") << 200 << QByteArray("\x89PNG\r\n\x1a\n....") << true;
    QTest::newRow("<svg the renderer refuses") << logoAnswer("2") << 200 << QByteArray("<svg><rect") << true;
    QTest::newRow("logo 404") << logoAnswer("2") << 404 << QByteArray("gone") << true;
    // The SVG itself is good, but 1,048,577 spaces before it put the body over the 1,048,576 byte
    // cap.
    QTest::newRow("oversize logo") << logoAnswer("2") << 200 << QByteArray(1024 * 1024 + 1, ' ') + kSvg << true;
    // The request still reaches the scripted cloud and is counted there, yet the 200 with a good
    // SVG must not become a logo.
    QTest::newRow("http logo URL") << logoAnswer("2", "svg", "http://cloud.test/logo/corp/2.svg") << 200 << kSvg << true;
  }
  void whatIsNoUsableLogoClearsIt() {
    QFETCH(QJsonObject, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, logo);
    QFETCH(bool, fetched);
    Branding b;
    b.storeFirst();
    b.app.cloud.answer(kBrandingUrl, answer);
    // A row without a logo object or URL scripts its answer under an empty URL, which is not
    // requested.
    b.app.cloud.answer(answer.value("logo").toObject().value("url").toString(), status, logo);
    QCOMPARE(b.check(), LogoManager::kDefaultLogo);
    QCOMPARE(b.app.logos.logoPath(), LogoManager::kDefaultLogo);
    QVERIFY(!QFile::exists(b.logoFile("1")));
    QVERIFY(QDir(b.app.root.path() + "/documents/logos").isEmpty());
    QVERIFY(!b.app.storage.getString("logo_path_corp.example"));
    QVERIFY(!b.app.storage.getString("logo_version_corp.example"));
    // storeFirst sends two requests, a check and a download. The second check makes three, and
    // fetching the refused logo makes four.
    QCOMPARE(b.app.cloud.sent.size(), fetched ? 4 : 3);
  }

  void aFailedCheckShowsTheDefaultAndKeepsTheFile_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("status") << 503 << QByteArray("busy");
    QTest::newRow("not an object") << 200 << QByteArray("[1]");
    // The brackets balance, so the body is 200,000 bytes of deep nesting and not a truncated text.
    QTest::newRow("100000 deep") << 200 << QByteArray(100'000, '[') + QByteArray(100'000, ']');
  }
  void aFailedCheckShowsTheDefaultAndKeepsTheFile() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    Branding b;
    b.storeFirst();
    b.app.cloud.answer(kBrandingUrl, status, body);
    QCOMPARE(b.check(), LogoManager::kDefaultLogo);
    QCOMPARE(b.app.logos.logoPath(), LogoManager::kDefaultLogo);
    // A failed check says nothing about the logo itself, so the file stays, unlike after an answer
    // with an unusable logo.
    QVERIFY(QFile::exists(b.logoFile("1")));
  }

  void withoutBrandingTheStoredLogoIsDeleted() {
    Branding b;
    b.storeFirst();
    // The second flag leaves branding out of the provisioning object.
    QCOMPARE(b.check(provisioningObject(true, false)), LogoManager::kDefaultLogo);
    QVERIFY(!QFile::exists(b.logoFile("1")));
    QVERIFY(!b.app.storage.getString("logo_path_corp.example"));
  }

  void aStoredPathOutsideTheLogosFolderIsNeverDeleted() {
    Branding b;
    const QString outside = b.app.root.path() + "/keep.svg";
    QFile file(outside);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kSvg);
    file.close();
    // Written straight into the preferences, so the path is one the service did not choose.
    // Clearing must forget the entry without deleting the file it names.
    b.app.storage.setString("logo_path_corp.example", outside);
    b.app.branding.clearCustomLogo(kDomain);
    QVERIFY(QFile::exists(outside));
    QVERIFY(!b.app.storage.getString("logo_path_corp.example"));
  }
};

}  // namespace zelvane::client

QTEST_MAIN(zelvane::client::BrandingServiceTest)
#include "branding_service_test.moc"
