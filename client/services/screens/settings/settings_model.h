#pragma once

// The settings page's rules: the interface language, auto start and the tray's connection
// notifications (each takes effect at once),
// and the routing choice, staged in the shared RoutingSettingsModel and sent only by apply().
// "Apply Settings" shows while the staged mode or routes differ from the applied copy (what was
// last loaded or applied). Texts chosen here come in both languages; log module "Settings".
// UI thread only.
//
// Lifecycle: the page calls open() each time it is shown and close() when it goes. open() forgets
// the applied copy and, from the event loop, loads the signed-in domain's routing settings and the
// auto-start setting (each with its busy flag); once both are in, the applied copy is the model.
// close() drops a pending routes edit and makes loads still queued do nothing.

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include "core/log.h"
#include "services/language/language_service.h"
#include "services/notification/message_bar.h"
#include "services/notification/notification_service.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_model.h"
#include "services/routing/routing_settings_service.h"
#include "services/shell/auto_start_service.h"
#include "services/shell/connection_notice_setting.h"

namespace zelvane::client {

class SettingsModel : public QObject {
  Q_OBJECT
  // "en" or "zh": which language marker is filled.
  Q_PROPERTY(QString language READ language NOTIFY changed)
  Q_PROPERTY(bool autoStart READ autoStart NOTIFY changed)
  Q_PROPERTY(bool connectionNotices READ connectionNotices NOTIFY changed)
  // "all", "ipfilter" or "custom": the staged mode.
  Q_PROPERTY(QString mode READ mode NOTIFY changed)
  Q_PROPERTY(QString customRoutes READ customRoutes NOTIFY changed)
  // The routes panel shows (mode custom).
  Q_PROPERTY(bool showCustomRoutes READ showCustomRoutes NOTIFY changed)
  // One row per available mode: {"mode", "title", "subtitle", "selected"}.
  Q_PROPERTY(QVariantList modeRows READ modeRows NOTIFY changed)
  // Loading or saving the routing settings; loading the auto-start setting; either.
  Q_PROPERTY(bool routingBusy READ routingBusy NOTIFY changed)
  Q_PROPERTY(bool autoStartBusy READ autoStartBusy NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // "Apply Settings" shows; it can be pressed while not busy; its text by busy.
  Q_PROPERTY(bool showApply READ showApply NOTIFY changed)
  Q_PROPERTY(QString applyText READ applyText NOTIFY changed)
  // The typed routes that are neither an address nor a network (the note turns to a warning).
  Q_PROPERTY(QStringList invalidRoutes READ invalidRoutes NOTIFY changed)
  // A typed routes text waits for its 500 ms pause.
  Q_PROPERTY(bool routesEditPending READ routesEditPending NOTIFY changed)

 public:
  static constexpr int kRoutesEditPauseMs = 500;

  // The signed-in domain (AuthService::domain); empty while nobody is signed in.
  using SignedInDomain = std::function<QString()>;

  // All collaborators outlive the model; `routing` is the shared model the screens edit.
  SettingsModel(RoutingSettingsModel& routing, RoutingSettingsService& routingService, ServerListManager& servers,
                AutoStartService& autoStartService, ConnectionNoticeSetting& noticeSetting,
                LanguageService& languageService, NotificationService& notices,
                MessageBar& messageBar, SignedInDomain signedInDomain, Log& log, QObject* parent = nullptr);

  Q_INVOKABLE void open();
  Q_INVOKABLE void close();

  // The other language: set it and say "Language changed" in the former one. The current: nothing.
  Q_INVOKABLE void chooseLanguage(const QString& code);
  // Shown at once, then stored; a failed store puts it back with an error notice.
  Q_INVOKABLE void setAutoStart(bool enabled);
  // Stored at once; a failed store keeps the former choice, with an error notice.
  Q_INVOKABLE void setConnectionNotices(bool enabled);
  // A row was chosen (ignored while busy or for a mode not offered).
  Q_INVOKABLE void selectMode(const QString& mode);
  // The routes input changed: the model takes it after a 500 ms pause (commitCustomRoutes).
  Q_INVOKABLE void editCustomRoutes(const QString& text);
  // What the pause ends with: the typed text becomes the model's routes.
  void commitCustomRoutes();
  // Saves and sends the staged routing, or says there is nothing to apply. Ends with a success
  // notice, or a bottom bar with the failure (the button stays).
  Q_INVOKABLE void apply();

  QString language() const { return languageService_.language(); }
  bool autoStart() const { return routing_.autoStart(); }
  bool connectionNotices() const { return noticeSetting_.enabled(); }
  QString mode() const { return routing_.modeName(); }
  QString customRoutes() const { return routing_.customRoutes(); }
  bool showCustomRoutes() const { return routing_.mode() == RoutingMode::Custom; }
  QVariantList modeRows() const;
  bool routingBusy() const { return routingBusy_; }
  bool autoStartBusy() const { return autoStartBusy_; }
  bool busy() const { return routingBusy_ || autoStartBusy_; }
  bool showApply() const { return hasChanges(); }
  QString applyText() const;
  QStringList invalidRoutes() const { return invalidRoutes(routing_.customRoutes()); }
  bool routesEditPending() const { return routesEdit_.isActive(); }

  // Staged routing differs from the applied copy (with none: unless all without routes).
  bool hasChanges() const;
  // The comma-separated entries of `text` that are neither an IP address nor a network.
  static QStringList invalidRoutes(const QString& text);

 Q_SIGNALS:
  void changed();

 private:
  struct Applied {
    RoutingMode mode = RoutingMode::All;
    QString customRoutes;
    bool autoStart = false;
  };

  QString tr2(const char* english, const char* chinese) const;
  QString modeTitle(RoutingMode mode) const;
  QString modeSubtitle(RoutingMode mode) const;
  void loadRouting(int opening);
  void loadAutoStart(int opening);
  void loaded();
  void takeAppliedFromModel();

  RoutingSettingsModel& routing_;
  RoutingSettingsService& routingService_;
  ServerListManager& servers_;
  AutoStartService& autoStartService_;
  ConnectionNoticeSetting& noticeSetting_;
  LanguageService& languageService_;
  NotificationService& notices_;
  MessageBar& messageBar_;
  SignedInDomain signedInDomain_;
  Log& log_;

  std::optional<Applied> applied_;
  bool routingBusy_ = false;
  bool autoStartBusy_ = false;
  int opening_ = 0;  // counts open() and close(): a queued load of an earlier one does nothing
  QTimer routesEdit_;
  QString typedRoutes_;
};

}  // namespace zelvane::client
