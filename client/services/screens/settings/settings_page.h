#pragma once

// Which face the settings page shows. Until the interface language is known the page has nothing
// to say in the user's language: a spinner and "Loading localizations...". Then its model is
// built, once; when that fails (a collaborator missing or failing to start) the page shows a red
// error with "Settings Error: " and what failed, in the interface's language, instead of the
// settings, and logs the cause (module "Settings"). UI thread only.

#include <functional>

#include <QObject>
#include <QString>

#include "core/log.h"
#include "services/language/language_service.h"

namespace zelvane::client {

class SettingsModel;

class SettingsPage : public QObject {
  Q_OBJECT
  // "loading", "ready" or "failed".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
  // "Settings Error: " and what failed; empty unless failed.
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

 public:
  // Builds (or finds) the page's model; throws when it cannot.
  using BuildModel = std::function<SettingsModel&()>;

  // `language` and `log` outlive the page. The model is built at once when the language is
  // already known, else when it becomes known.
  SettingsPage(LanguageService& language, BuildModel buildModel, Log& log, QObject* parent = nullptr);

  QString state() const;
  static QString loadingText() { return QStringLiteral("Loading localizations..."); }
  QString errorText() const;
  // The built model; null while loading or after a failure.
  SettingsModel* model() const { return model_; }

 Q_SIGNALS:
  void changed();

 private:
  void build();

  LanguageService& language_;
  BuildModel buildModel_;
  Log& log_;
  SettingsModel* model_ = nullptr;
  bool failed_ = false;
  QString failure_;
};

}  // namespace zelvane::client
