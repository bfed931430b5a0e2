#pragma once

// The interface language: "zh" or "en", nothing else. initialize() picks it once at start (stored
// preference, the installer's language.cfg, the system locale, then the default rule); setLanguage
// changes it. Each change loads that language's translation (zelvane_client_<code>.qm from the
// translation folder), installs it on the application, then emits languageChanged, on which the
// application retranslates its QML engine. Used on the UI thread.

#include <functional>
#include <optional>

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include "core/log.h"
#include "services/config/storage_service.h"

namespace zelvane::client {

class LanguageService : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString language READ language NOTIFY languageChanged)
  Q_PROPERTY(bool isEnglish READ isEnglish NOTIFY languageChanged)
  Q_PROPERTY(bool isChinese READ isChinese NOTIFY languageChanged)
  Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)
  Q_PROPERTY(QStringList supportedLanguages READ supportedLanguages CONSTANT)

 public:
  static inline const QString kPreferenceKey = QStringLiteral("language");
  static inline const QString kInstallerFile = QStringLiteral("language.cfg");

  // The system locale's name ("zh_CN", "en-GB", "C"); empty when it cannot be read.
  using SystemLocaleName = std::function<QString()>;

  // `installerFolder`: where the installer may have left language.cfg (the executable's folder).
  // `translationFolder`: where the .qm files are (":/zelvane/i18n" in the application).
  LanguageService(StorageService& storage, Log& log, QString installerFolder, SystemLocaleName systemLocaleName,
                  QString translationFolder, QObject* parent = nullptr);
  ~LanguageService() override;

  // What the application passes as `systemLocaleName`.
  static QString systemLocale();

  // Once; later calls do nothing. Picks the language, stores it, makes it current, emits
  // languageChanged and then initializedChanged. Never fails: at worst the language is "zh".
  void initialize();
  bool isInitialized() const { return initialized_; }

  // An unsupported code or the current language changes nothing (false, no signal). Otherwise the
  // code is stored first; only when that succeeds does it become current (true, languageChanged).
  Q_INVOKABLE bool setLanguage(const QString& code);

  QString language() const { return language_; }
  QLocale locale() const { return QLocale(language_); }
  bool isEnglish() const { return language_ == QLatin1String("en"); }
  bool isChinese() const { return language_ == QLatin1String("zh"); }
  // "zh" first, then "en".
  static QStringList supportedLanguages();
  static QList<QLocale> supportedLocales();

 Q_SIGNALS:
  // The translation of `code` is installed: retranslate every text now.
  void languageChanged(const QString& code);
  void initializedChanged();

 private:
  struct Choice {
    QString code;
    QString source;
  };
  Choice choose();
  std::optional<QString> installerLanguage() const;
  void apply(const QString& code);

  StorageService& storage_;
  Log& log_;
  QString installerFolder_;
  SystemLocaleName systemLocaleName_;
  QString translationFolder_;
  QTranslator translator_;
  bool translatorInstalled_ = false;
  QString language_ = QStringLiteral("zh");
  bool initialized_ = false;
};

}  // namespace zelvane::client
