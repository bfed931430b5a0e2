/*
 * Keeps a tray icon, its tooltip and its menu in step with three sources: the window's visibility,
 * the language and the connection's status. Each source has a handler that stores the new value
 * where needed and then refreshes the menu labels or the icon's look. The icon itself comes and
 * goes with the desktop's tray, while the menu and the prepared pictures stay, so a new icon can
 * be made at any time from the stored state. initialize() must succeed before an icon can appear;
 * followConnection() may come before or after it.
 */
#include "services/shell/tray_service.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QIcon>

#include "services/shell/tray_look.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("TrayService");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

}  // namespace

TrayService::TrayService(Log& log, WindowService& window, LanguageService* language, HostProbe trayHostPresent,
                         QString iconPath, QObject* parent)
    : QObject(parent),
      log_(log),
      window_(window),
      language_(language),
      trayHostPresent_(std::move(trayHostPresent)),
      iconPath_(std::move(iconPath)) {
  menu_.setObjectName(QStringLiteral("trayMenu"));
  // The items have no text until setMenu() labels them in initialize().
  showHideAction_ = menu_.addAction(QString());
  showHideAction_->setObjectName(kShowHideKey);
  connect(showHideAction_, &QAction::triggered, this, [this] { onTrayMenuItemClick(kShowHideKey); });
  menu_.addSeparator();
  exitAction_ = menu_.addAction(QString());
  exitAction_->setObjectName(kExitKey);
  connect(exitAction_, &QAction::triggered, this, [this] { onTrayMenuItemClick(kExitKey); });
}

TrayService::~TrayService() = default;

// language_ is a QPointer, so the labels also fall back to Chinese if the language service is
// destroyed.
bool TrayService::chineseLabels() const { return !language_ || language_->language() == QLatin1String("zh"); }

bool TrayService::initialize() {
  if (initialized_) {
    log_.warning(kModule, QStringLiteral("Tray service already initialized"));
    return true;
  }
  log_.info(kModule, QStringLiteral("Initializing tray service..."));
  // Checked before anything is connected, so a failed initialize() leaves nothing to undo and can
  // be called again.
  if (!QFileInfo::exists(iconPath_) || QIcon(iconPath_).isNull()) {
    log_.error(kModule, QStringLiteral("Failed to set tray icon"));
    log_.error(kModule, QStringLiteral("Failed to initialize tray service"));
    return false;
  }
  const QIcon shield(iconPath_);
  // All looks are drawn once here, so a status change only picks a picture. The enum's value is
  // the index: a new Look needs a larger looks_ and an entry in this list.
  for (const auto look : {tray_look::Look::Disconnected, tray_look::Look::Busy, tray_look::Look::Connected,
                          tray_look::Look::Error}) {
    looks_[static_cast<int>(look)] = tray_look::icon(shield, look);
  }
  if (language_) {
    languageConnection_ = connect(language_, &LanguageService::languageChanged, this, [this] {
      if (!initialized_) return;
      log_.info(kModule, QStringLiteral("Language changed, updating tray menu"));
      setMenu();
      applyLook();
    });
  } else {
    log_.warning(kModule, QStringLiteral("LanguageService not available, using default text: ") +
                              QStringLiteral("no language service"));
  }
  // The window's visibility decides the first item, whoever shows or hides it.
  windowVisible_ = !window_.hasWindow() || window_.isVisible();
  connect(&window_, &WindowService::visibleChanged, this, [this](bool visible) {
    if (windowVisible_ == visible) return;
    windowVisible_ = visible;
    if (initialized_) setMenu();
  });
  // Watching the owner reports both the arrival and the departure of the tray host, so the icon
  // can be made long after startup.
  hostWatcher_ = new QDBusServiceWatcher(kWatcherService, QDBusConnection::sessionBus(),
                                         QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(hostWatcher_, &QDBusServiceWatcher::serviceRegistered, this, &TrayService::onHostAppeared);
  connect(hostWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, &TrayService::onHostGone);
  setMenu();
  // Set before showIcon(), which emits trayShownChanged(): a receiver then already sees the
  // service as initialised.
  initialized_ = true;
  // An empty probe counts as no tray; the icon can then still come through onHostAppeared().
  if (trayHostPresent_ && trayHostPresent_()) {
    showIcon();
  } else {
    log_.warning(kModule, QStringLiteral("No system tray on this desktop: the window stays open and exits from its "
                                         "own controls until a tray appears"));
  }
  log_.info(kModule, QStringLiteral("Tray service initialized successfully"));
  return true;
}

void TrayService::showIcon() {
  // A new QSystemTrayIcon each time: Qt chooses the tray protocol when the icon is made.
  icon_ = std::make_unique<QSystemTrayIcon>();
  // Needs icon_ to be set, and comes before show() so that the icon appears with its picture and
  // tooltip.
  applyLook();
  // The icon does not own the menu. menu_ is declared before icon_ and so is destroyed after it,
  // and it serves the next icon when this one is dropped.
  icon_->setContextMenu(&menu_);
  connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Context) onTrayIconRightMouseDown();
  });
  icon_->show();
  log_.info(kModule, QStringLiteral("Tray icon set successfully"));
  Q_EMIT trayShownChanged(true);
}

QString TrayService::toolTip() const { return tray_look::toolTip(status_, !chineseLabels()); }

void TrayService::applyLook() {
  // Nothing is lost without an icon: status_ is kept, and showIcon() applies it to the next one.
  if (!icon_) return;
  icon_->setIcon(looks_[static_cast<int>(tray_look::lookOf(status_))]);
  icon_->setToolTip(toolTip());
}

void TrayService::followConnection(AppState& state, std::function<ConnectionNotices::Cause()> cause,
                                   std::function<bool()> noticesEnabled) {
  // Drops the earlier connection, so following the same state twice does not handle each change
  // twice.
  if (state_) disconnect(state_, nullptr, this, nullptr);
  state_ = &state;
  cause_ = std::move(cause);
  noticesEnabled_ = std::move(noticesEnabled);
  // The current status is taken over silently; only later changes can produce a notification.
  status_ = state.status();
  connect(&state, &AppState::connectionStatusChanged, this, &TrayService::onStatusChanged);
  applyLook();
}

void TrayService::onStatusChanged(ConnectionStatus previous, ConnectionStatus current) {
  status_ = current;
  applyLook();
  // Without a cause callback neither procedure counts as running, and without a settings callback
  // notifications count as wanted.
  const ConnectionNotices::Cause cause = cause_ ? cause_() : ConnectionNotices::Cause{};
  const bool enabled = !noticesEnabled_ || noticesEnabled_();
  // Asked even when no icon can show the result, because it also records losses. If the tunnel
  // drops while there is no tray and returns once there is one, the notice is "Reconnected" rather
  // than "Connected".
  const ConnectionNotices::Notice notice = notices_.statusChanged(previous, current, cause, enabled);
  if (notice == ConnectionNotices::Notice::None) return;
  const QString server = state_ ? state_->currentServerName() : QString();
  const QString text = ConnectionNotices::text(notice, server, !chineseLabels());
  if (!icon_) return;
  // The notification carries the look of the status just reached: a loss seen as Error shows the
  // error picture, one seen as Disconnecting the busy one.
  icon_->showMessage(QStringLiteral("Ovex"), text, looks_[static_cast<int>(tray_look::lookOf(current))]);
  log_.info(kModule, QStringLiteral("Connection notice shown: ") + text);
  Q_EMIT noticeShown(text);
}

void TrayService::onHostAppeared() {
  // A host that registers while an icon exists leaves that icon in place.
  if (!initialized_ || icon_) return;
  log_.info(kModule, QStringLiteral("A system tray appeared, showing the tray icon"));
  showIcon();
}

void TrayService::onHostGone() {
  // The icon stays if the probe still finds a tray, since the watched service need not be the only
  // way to show one. An empty probe cannot vouch for that, so the icon is removed.
  if (!initialized_ || !icon_ || (trayHostPresent_ && trayHostPresent_())) return;
  log_.warning(kModule, QStringLiteral("The system tray went away, the window stays reachable"));
  // Removed before the signal, so receivers already see isTrayShown() as false. The window is
  // checked after the signal and is left alone if a receiver has shown it by then.
  icon_.reset();
  Q_EMIT trayShownChanged(false);
  if (!window_.isVisible()) showWindow();
}

// The items are made once and relabelled: a rebuild would delete the item whose click is being
// handled.
void TrayService::setMenu() {
  const bool chinese = chineseLabels();
  // The label names what a click will do, not the present state.
  showHideAction_->setText(windowVisible_ ? (chinese ? QStringLiteral("隐藏窗口") : QStringLiteral("Hide Window"))
                                          : (chinese ? QStringLiteral("显示窗口") : QStringLiteral("Show Window")));
  exitAction_->setText(chinese ? QStringLiteral("退出应用") : QStringLiteral("Exit App"));
  // The count includes the separator, so it is 3 for the two items.
  log_.info(kModule, QStringLiteral("Tray menu set successfully with %1 items").arg(menu_.actions().size()));
}

void TrayService::onTrayIconRightMouseDown() { log_.info(kModule, QStringLiteral("Tray icon right-clicked")); }

void TrayService::onTrayMenuItemClick(const QString& key) {
  log_.info(kModule, QStringLiteral("Tray menu item clicked: ") + key);
  if (key == kShowHideKey) {
    // Decided by the same flag the label was made from, so a click does what the item says.
    if (windowVisible_) {
      hideWindow();
    } else {
      showWindow();
    }
  } else if (key == kExitKey) {
    Q_EMIT exitRequested();
  } else {
    log_.warning(kModule, QStringLiteral("Unknown menu item clicked: ") + key);
  }
}

void TrayService::hideWindow() {
  if (!window_.hasWindow()) {
    log_.error(kModule, QStringLiteral("Failed to hide window"));
    return;
  }
  window_.hide();
  // Set here as well as by visibleChanged, so the label is right as soon as this returns; a later
  // signal with the same value is ignored by its handler.
  windowVisible_ = false;
  setMenu();
  log_.info(kModule, QStringLiteral("Window hidden to system tray"));
}

void TrayService::showWindow() {
  if (!window_.hasWindow()) {
    log_.error(kModule, QStringLiteral("Failed to show window"));
    return;
  }
  // Activating rather than merely showing also serves a window that is already open, as when the
  // tray host disappears.
  window_.activate();
  windowVisible_ = true;
  setMenu();
  log_.info(kModule, QStringLiteral("Window shown from system tray"));
}

// Ends the following of the connection too: after another initialize(), followConnection() must be
// called again for status changes to arrive. The icon goes without trayShownChanged(), so a caller
// that needs to know asks isTrayShown(). The menu and its actions survive, which matters when the
// exit item's own click leads here.
void TrayService::dispose() {
  if (!initialized_) return;
  log_.info(kModule, QStringLiteral("Disposing tray service..."));
  disconnect(languageConnection_);
  disconnect(&window_, nullptr, this, nullptr);
  if (state_) disconnect(state_, nullptr, this, nullptr);
  delete std::exchange(hostWatcher_, nullptr);
  icon_.reset();
  initialized_ = false;
  log_.info(kModule, QStringLiteral("Tray service disposed successfully"));
}

}  // namespace zelvane::client
