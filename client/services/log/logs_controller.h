#pragma once

// What the logs screen does with the log service: the memory log as a list (newest first; each
// screen filters it with its own LogFilterModel), copying an entry, exporting and clearing the
// logs. The outcome of a copy or an export is shown in the bottom bar, in the interface
// language. UI thread only.

#include <functional>

#include <QAbstractItemModel>
#include <QObject>
#include <QString>

#include "services/log/log_list_model.h"
#include "services/log/log_service.h"
#include "services/notification/message_bar.h"

namespace zelvane::client {

class LogsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* entries READ entries CONSTANT)

 public:
  // Puts a text on the system's clipboard.
  using Clipboard = std::function<void(const QString&)>;
  using IsEnglish = std::function<bool()>;

  // `service` and `messages` must outlive this object.
  LogsController(LogService& service, MessageBar& messages, IsEnglish isEnglish, Clipboard clipboard,
                 QObject* parent = nullptr);

  QAbstractItemModel* entries() { return &entries_; }

  // Puts `text` (a card's copy text) on the clipboard; the bar shows "Log copied to clipboard".
  Q_INVOKABLE void copy(const QString& text);
  // The bar shows "Logs exported to: <path>" or "Failed to export logs: <cause>".
  Q_INVOKABLE void exportLogs();
  // Empties the memory log (every list follows) and the log files.
  Q_INVOKABLE void clearLogs();

 private:
  QString pick(const char* english, const char* chinese) const;

  LogService& service_;
  MessageBar& messages_;
  IsEnglish isEnglish_;
  Clipboard clipboard_;
  LogListModel entries_;
};

}  // namespace zelvane::client
