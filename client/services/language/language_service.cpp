/*
 * Decides which of two languages the interface uses and swaps the application's translator to
 * match. Both entry points, initialize and setLanguage, end in apply, which makes the swap,
 * updates language_ and emits languageChanged. They differ when the preference cannot be stored:
 * initialize carries on with its choice, while setLanguage stops before apply. choose checks its
 * result against the supported list, so apply receives only supported codes.
 */
#include "services/language/language_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <utility>

namespace zelvane::client {

namespace {
const QString kModule = QStringLiteral("Language");
const QString kChinese = QStringLiteral("zh");
const QString kEnglish = QStringLiteral("en");

// "zh_TW.UTF-8" -> "zh-TW"; empty for a locale that names no language ("C", "POSIX").
QString languageTag(QString name) {
  name = name.trimmed();
  // Cuts at a dot, then at an at sign: "de_DE@euro" becomes "de_DE" here and "de-DE" below.
  for (const QChar cut : {QLatin1Char('.'), QLatin1Char('@')}) {
    if (const qsizetype at = name.indexOf(cut); at >= 0) name.truncate(at);
  }
  name.replace(QLatin1Char('_'), QLatin1Char('-'));
  if (name == QLatin1String("C") || name == QLatin1String("POSIX")) return {};
  return name;
}

// The language a system locale tag names outright, if it is one of ours.
std::optional<QString> listedLanguage(const QString& tag) {
  // The match is exact and case-sensitive. An unlisted tag such as "zh-SG" falls to the prefix
  // rule in choose.
  static const QStringList chinese = {"zh", "zh-Hans", "zh-Hant", "zh-CN", "zh-TW", "zh-HK"};
  static const QStringList english = {"en", "en-US", "en-GB", "en-CA", "en-AU"};
  if (chinese.contains(tag)) return kChinese;
  if (english.contains(tag)) return kEnglish;
  return std::nullopt;
}
}  // namespace

LanguageService::LanguageService(StorageService& storage, Log& log, QString installerFolder,
                                 SystemLocaleName systemLocaleName, QString translationFolder, QObject* parent)
    : QObject(parent),
      storage_(storage),
      log_(log),
      installerFolder_(std::move(installerFolder)),
      systemLocaleName_(std::move(systemLocaleName)),
      translationFolder_(std::move(translationFolder)) {}

LanguageService::~LanguageService() = default;

// value(0) gives an empty string when the list is empty, which choose treats as no locale.
QString LanguageService::systemLocale() { return QLocale::system().uiLanguages().value(0); }

QStringList LanguageService::supportedLanguages() { return {kChinese, kEnglish}; }

QList<QLocale> LanguageService::supportedLocales() { return {QLocale(kChinese), QLocale(kEnglish)}; }

void LanguageService::initialize() {
  if (initialized_) return;
  const Choice choice = choose();
  log_.info(kModule, QStringLiteral("Language chosen from %1: %2").arg(choice.source, choice.code));
  // The write is skipped when storage already holds the chosen code. A missing preference differs
  // from every code, so a first run writes it.
  if (storage_.getString(kPreferenceKey) != choice.code && !storage_.setString(kPreferenceKey, choice.code)) {
    // The choice still holds for this run; the next start makes it again.
    log_.warning(kModule, QStringLiteral("Failed to store the language preference %1").arg(choice.code));
  }
  // Runs before the flag is set, so handlers of languageChanged still see isInitialized() as
  // false.
  apply(choice.code);
  initialized_ = true;
  Q_EMIT initializedChanged();
}

bool LanguageService::setLanguage(const QString& code) {
  if (!supportedLanguages().contains(code) || code == language_) return false;
  if (!storage_.setString(kPreferenceKey, code)) {
    log_.warning(kModule, QStringLiteral("Failed to store the language preference %1; language unchanged").arg(code));
    return false;
  }
  log_.info(kModule, QStringLiteral("Language changed to %1").arg(code));
  apply(code);
  return true;
}

LanguageService::Choice LanguageService::choose() {
  Choice choice;
  // The first source that gives a code ends the search, even if the code is unsupported: a stored
  // "fr" goes straight to the fallback "zh", without asking the installer file or the system
  // locale.
  if (const auto stored = storage_.getString(kPreferenceKey); stored && !stored->isEmpty()) {
    choice = {*stored, QStringLiteral("user_preference")};
  } else if (const auto installer = installerLanguage()) {
    choice = {*installer, QStringLiteral("installer")};
  } else {
    // Calling an empty std::function would throw, so an unset callback is read as an empty name.
    const QString tag = languageTag(systemLocaleName_ ? systemLocaleName_() : QString());
    if (tag.isEmpty()) {
      choice = {kChinese, QStringLiteral("system_default")};
    } else if (const auto listed = listedLanguage(tag)) {
      choice = {*listed, QStringLiteral("system")};
    } else {
      // "zh-SG" gives "zh" by its prefix; "fr-FR" gives "en".
      choice = {tag.startsWith(kChinese) ? kChinese : kEnglish, QStringLiteral("system_default")};
    }
  }
  // Only a stored or installer code can fail this test; the locale branches yield just the two
  // constants.
  if (!supportedLanguages().contains(choice.code)) choice = {kChinese, QStringLiteral("fallback")};
  return choice;
}

std::optional<QString> LanguageService::installerLanguage() const {
  QFile file(QDir(installerFolder_).filePath(kInstallerFile));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  QTextStream lines(&file);
  const QString prefix = QStringLiteral("language=");
  QString line;
  while (lines.readLineInto(&line)) {
    line = line.trimmed();
    if (!line.startsWith(prefix)) continue;
    // "language=" with nothing after it names no language: the system locale decides.
    const QString code = line.mid(prefix.size()).trimmed();
    return code.isEmpty() ? std::nullopt : std::optional<QString>(code);
  }
  return std::nullopt;
}

void LanguageService::apply(const QString& code) {
  // The one translator_ object is reused, so it comes off the application before load replaces its
  // contents.
  if (translatorInstalled_) QCoreApplication::removeTranslator(&translator_);
  // Exact names only: no search for shorter file names when this one is missing.
  translatorInstalled_ = translator_.load(QStringLiteral("zelvane_client_") + code, translationFolder_, QString(),
                                          QStringLiteral(".qm")) &&
                         QCoreApplication::installTranslator(&translator_);
  // English is exempt because the untranslated texts are already English.
  if (!translatorInstalled_ && code != kEnglish) {
    log_.error(kModule, QStringLiteral("No translation for %1 in %2; texts stay in English").arg(code, translationFolder_));
  }
  // Set even when no translation was loaded, and before the signal, so handlers reading language()
  // get the new code.
  language_ = code;
  Q_EMIT languageChanged(language_);
}

}  // namespace zelvane::client
