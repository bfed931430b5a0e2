/*
 * Checks how the language is chosen at start, changed later and applied to translated texts. A
 * service is built over in-memory storage, a recording log, a temporary folder for the installer's
 * file and a replaceable system locale. A test sets these sources first and then calls
 * initialize(), which reads them in the order stored preference, installer file, system locale.
 * The outcome is read back from the service, its signals, the storage and the log. The translator
 * is installed in the application that the tests share, so cleanup destroys the service before the
 * next test starts.
 */
#include <optional>

#include <QtTest>

#include <QTemporaryDir>

#include "services/language/language_service.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

using namespace zelvane::client;
using testing::MemoryStorage;
using testing::RecordingLog;

namespace {

const QString kTranslations = QStringLiteral(":/zelvane/i18n");

// The context and the source text must match the entry in the translation files. With no
// translator installed, translate() gives back the source text, "Connect", which is how tests see
// that no translation is active.
QString connectText() { return QCoreApplication::translate("LanguageServiceTest", "Connect"); }

}  // namespace

// Lets an optional travel through the test data columns, so that a row can tell "nothing there"
// from "there but empty".
Q_DECLARE_METATYPE(std::optional<QString>)

class LanguageServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    storage_.emplace();
    log_.emplace();
    QVERIFY(folder_.emplace().isValid());
    systemLocale_ = QStringLiteral("zh_CN");
  }
  // The service goes first, since it works with the storage and the log that the next init()
  // replaces, and it takes its translator out of the application.
  void cleanup() {
    service_.reset();
    folder_.reset();
  }

  // `source` is the word expected in the log line. It separates rows that end in the same language
  // by different ways, such as "system" and "system_default".
  void choosesAtStart_data() {
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<std::optional<QString>>("installerFile");
    QTest::addColumn<QString>("systemLocale");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("source");

    const std::optional<QString> none;
    const auto some = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    QTest::newRow("preference before everything") << some("en") << some("language=zh\n") << "zh_CN" << "en"
                                                  << "user_preference";
    // An empty preference counts as none, so the choice moves on to the installer's file.
    QTest::newRow("empty preference: installer") << some("") << some("language=en\n") << "zh_CN" << "en"
                                                 << "installer";
    // The comment line is passed over, the blanks around the key line and its value are dropped to
    // give "en", and the later "language=zh" is not used.
    QTest::newRow("installer: first matching line, blanks dropped")
        << none << some("# written by setup\n  language= en \nlanguage=zh\n") << "zh_CN" << "en" << "installer";
    // An unsupported value still ends the search: the result is zh, although the next source, the
    // system, would have given en.
    QTest::newRow("installer fr: zh") << none << some("language=fr\n") << "en-GB" << "zh" << "fallback";
    // A key without a value is different from an unsupported one: it counts as no answer and the
    // system decides.
    QTest::newRow("installer without a value: system") << none << some("language=\n") << "en-GB" << "en"
                                                       << "system";
    QTest::newRow("stored fr: zh") << some("fr") << none << "en-GB" << "zh" << "fallback";
    QTest::newRow("system zh") << none << none << "zh" << "zh" << "system";
    QTest::newRow("system zh_CN.UTF-8") << none << none << "zh_CN.UTF-8" << "zh" << "system";
    QTest::newRow("system zh-Hans") << none << none << "zh-Hans" << "zh" << "system";
    QTest::newRow("system zh-TW") << none << none << "zh-TW" << "zh" << "system";
    QTest::newRow("system zh-HK") << none << none << "zh-HK" << "zh" << "system";
    // Chinese is chosen here too, but by the default and not by a direct match, unlike zh-Hans and
    // zh-TW above.
    QTest::newRow("system zh-Hans-SG") << none << none << "zh-Hans-SG" << "zh" << "system_default";
    QTest::newRow("system en-GB") << none << none << "en-GB" << "en" << "system";
    QTest::newRow("system en-IN") << none << none << "en-IN" << "en" << "system_default";
    // A system language that is neither of the two gives en, while "C" and an empty name below,
    // which tell no language, give zh.
    QTest::newRow("system de-DE") << none << none << "de-DE" << "en" << "system_default";
    QTest::newRow("system C (no language set)") << none << none << "C" << "zh" << "system_default";
    QTest::newRow("system unreadable") << none << none << "" << "zh" << "system_default";
  }
  void choosesAtStart() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(std::optional<QString>, installerFile);
    QFETCH(QString, systemLocale);
    QFETCH(QString, language);
    QFETCH(QString, source);
    // Tests the optional and not the text, so an empty preference is really stored.
    if (stored) storage_->strings.insert("language", *stored);
    if (installerFile) writeInstallerFile(*installerFile);
    systemLocale_ = systemLocale;
    LanguageService& service = make();
    // The spies are made before initialize(), or they would miss the signals it sends.
    QSignalSpy changed(&service, &LanguageService::languageChanged);
    QSignalSpy initialized(&service, &LanguageService::initializedChanged);

    service.initialize();

    QCOMPARE(service.language(), language);
    QCOMPARE(service.locale().language(), QLocale(language).language());
    QCOMPARE(service.isEnglish(), language == "en");
    QCOMPARE(service.isChinese(), language == "zh");
    // The result is stored whatever its source was, so the next start finds it as a preference.
    QCOMPARE(storage_->strings.value("language"), language);
    QVERIFY(log_->has(LogLevel::Info, "Language", source + ": " + language));
    // One signal also in the zh rows: the first choice is announced even if it is the default
    // language.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(initialized.size(), 1);
    QVERIFY(service.isInitialized());
  }

  void initializesOnce() {
    LanguageService& service = make();
    service.initialize();
    // Changes the stored value behind the service's back. A second initialize() that read it again
    // would switch to en and send a signal.
    storage_->strings.insert("language", "en");
    QSignalSpy changed(&service, &LanguageService::languageChanged);

    service.initialize();

    QCOMPARE(service.language(), QStringLiteral("zh"));
    QCOMPARE(changed.size(), 0);
  }

  void keepsTheChoiceWhenItCannotBeStored() {
    writeInstallerFile("language=en\n");
    storage_->failWrites = true;
    LanguageService& service = make();

    service.initialize();

    QCOMPARE(service.language(), QStringLiteral("en"));
    QVERIFY(service.isInitialized());
    QVERIFY(log_->has(LogLevel::Warning, "Language", "Failed to store"));
  }

  // The service starts in zh from the default system locale, so "zh" is the row that changes
  // nothing. Codes are matched exactly: "EN" is refused.
  void setLanguage_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("failWrites");
    QTest::addColumn<bool>("changes");

    QTest::newRow("en") << "en" << false << true;
    QTest::newRow("unsupported fr") << "fr" << false << false;
    QTest::newRow("unsupported EN") << "EN" << false << false;
    QTest::newRow("the current one") << "zh" << false << false;
    QTest::newRow("en, not stored") << "en" << true << false;
  }
  void setLanguage() {
    QFETCH(QString, code);
    QFETCH(bool, failWrites);
    QFETCH(bool, changes);
    LanguageService& service = make();
    service.initialize();
    // Writes fail only from here on, so zh is already stored. In the last row both the storage and
    // the service must then still say zh: a choice that cannot be stored is not taken.
    storage_->failWrites = failWrites;
    QSignalSpy changed(&service, &LanguageService::languageChanged);

    QCOMPARE(service.setLanguage(code), changes);

    QCOMPARE(changed.size(), changes ? 1 : 0);
    const QString expected = changes ? code : QStringLiteral("zh");
    QCOMPARE(service.language(), expected);
    QCOMPARE(storage_->strings.value("language"), expected);
  }

  void switchesTheTranslationBeforeTellingListeners() {
    LanguageService& service = make();
    QStringList seen;
    // The text is looked up inside the signal, as a screen would do it. If the signal came before
    // the switch, each entry would show the language that was just left.
    connect(&service, &LanguageService::languageChanged, this, [&seen] { seen.append(connectText()); });

    service.initialize();
    service.setLanguage("en");
    service.setLanguage("zh");

    QCOMPARE(seen, QStringList({QStringLiteral("连接"), QStringLiteral("Connect"), QStringLiteral("连接")}));
    service_.reset();  // its translator leaves the application with it
    QCOMPARE(connectText(), QStringLiteral("Connect"));
  }

  void missingTranslationLeavesEnglishTexts() {
    // The last argument is the translations folder. It is given the empty temporary folder, so
    // there is no file for zh; the language is still zh, but the texts stay in the source
    // language.
    service_.emplace(*storage_, *log_, folder_->path(), [] { return QStringLiteral("zh_CN"); }, folder_->path());

    service_->initialize();

    QCOMPARE(service_->language(), QStringLiteral("zh"));
    QCOMPARE(connectText(), QStringLiteral("Connect"));
    QVERIFY(log_->has(LogLevel::Error, "Language", "No translation for zh"));
  }

  void supportedLocalesChineseFirst() {
    QCOMPARE(LanguageService::supportedLanguages(), QStringList({"zh", "en"}));
    QCOMPARE(LanguageService::supportedLocales(), QList<QLocale>({QLocale("zh"), QLocale("en")}));
  }

 private:
  // Replaces the held service, so a reference from an earlier call is no longer valid afterwards.
  // The locale is read through `this` when the service asks, so a test may set it until
  // initialize().
  LanguageService& make() {
    return service_.emplace(*storage_, *log_, folder_->path(), [this] { return systemLocale_; }, kTranslations);
  }
  void writeInstallerFile(const QString& content) {
    QFile file(QDir(folder_->path()).filePath("language.cfg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content.toUtf8());
  }

  // The service is declared last and so is destroyed before the storage, log and folder it was
  // given.
  std::optional<MemoryStorage> storage_;
  std::optional<RecordingLog> log_;
  std::optional<QTemporaryDir> folder_;
  QString systemLocale_;
  std::optional<LanguageService> service_;
};

QTEST_GUILESS_MAIN(LanguageServiceTest)
#include "language_service_test.moc"
