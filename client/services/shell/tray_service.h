#pragma once

// The client's icon in the desktop's tray: the picture "assets/icons/app_pure.ico" in the look of
// the connection's status (tray_look), the tooltip naming it ("Ovex – Connected") and a menu of two
// items, "show_hide_window" (hides the window when it is visible, shows
// it otherwise) and "exit_app" (exitRequested(): the close handler runs the tray exit). Labels are
// Chinese when there is no language service or its language is "zh", English otherwise; the menu
// is built again when the language or the window's visibility changes; the tooltip follows the
// language too. Once it follows AppState (followConnection), the icon and tooltip follow the
// status and the tunnel's ups and downs are announced as desktop notifications (ConnectionNotices)
// while the user's setting allows. Logs under "TrayService".
// UI thread; needs a QApplication.
//
// Not every desktop has a tray (plain GNOME has none without an extension). Without one no icon
// is made and isTrayShown() is false: the close handler then exits instead of hiding the window
// into nothing. When a StatusNotifierItem host appears later, the icon is made then; when it goes
// away and nothing else shows the icon, a hidden window is shown again.

#include <functional>
#include <memory>

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "core/app_state.h"
#include "core/log.h"
#include "services/shell/connection_notices.h"
#include "services/language/language_service.h"
#include "services/window/window_service.h"

class QDBusServiceWatcher;

namespace zelvane::client {

class TrayService final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kShowHideKey = QStringLiteral("show_hide_window");
  static inline const QString kExitKey = QStringLiteral("exit_app");
  static inline const QString kIconPath = QStringLiteral(":/zelvane/assets/icons/app_pure.ico");

  // Whether a tray can show an icon now (TrayHostPresent() in the application).
  using HostProbe = std::function<bool()>;

  // `language` may be null (Chinese labels). `window`, `log` and `language` outlive the service.
  TrayService(Log& log, WindowService& window, LanguageService* language, HostProbe trayHostPresent,
              QString iconPath = kIconPath, QObject* parent = nullptr);
  ~TrayService() override;

  // Builds the menu and, when a tray is there, shows the icon. True once initialised (also when
  // no tray shows the icon yet: isTrayShown()); a second call logs a warning and returns true.
  bool initialize();
  void showWindow();
  void hideWindow();
  // Removes the icon and stops following the language (the tray exit).
  void dispose();

  // From now on the icon, its tooltip and the notifications follow `state` (it outlives the
  // service). `cause` says, when the status changes, whether the user's disconnect or the
  // reconnect procedure runs; `noticesEnabled` whether the user wants the notifications.
  void followConnection(AppState& state, std::function<ConnectionNotices::Cause()> cause,
                        std::function<bool()> noticesEnabled);

  // The tray's events: a right click on the icon (Qt opens the menu), a menu item by its key.
  void onTrayIconRightMouseDown();
  void onTrayMenuItemClick(const QString& key);

  bool isInitialized() const { return initialized_; }
  bool isTrayShown() const { return icon_ != nullptr; }
  bool windowVisible() const { return windowVisible_; }
  // The context menu as built now (its actions carry their key as objectName).
  QMenu* menu() { return &menu_; }
  bool chineseLabels() const;
  // The tooltip for the status shown now ("Ovex – Not Connected" before any).
  QString toolTip() const;
  ConnectionStatus shownStatus() const { return status_; }

 Q_SIGNALS:
  void exitRequested();
  void trayShownChanged(bool shown);
  // A notification was handed to the tray (title "Ovex").
  void noticeShown(const QString& text);

 private:
  void setMenu();
  void showIcon();
  void onHostAppeared();
  void onHostGone();
  void onStatusChanged(ConnectionStatus previous, ConnectionStatus current);
  void applyLook();

  Log& log_;
  WindowService& window_;
  QPointer<LanguageService> language_;
  HostProbe trayHostPresent_;
  QString iconPath_;
  QMenu menu_;
  QAction* showHideAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QIcon looks_[4];  // by tray_look::Look
  ConnectionStatus status_ = ConnectionStatus::Disconnected;
  QPointer<AppState> state_;
  std::function<ConnectionNotices::Cause()> cause_;
  std::function<bool()> noticesEnabled_;
  ConnectionNotices notices_;
  QDBusServiceWatcher* hostWatcher_ = nullptr;
  QMetaObject::Connection languageConnection_;
  bool initialized_ = false;
  bool windowVisible_ = true;
};

}  // namespace zelvane::client
