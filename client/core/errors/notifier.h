#pragma once

// Where the error handler shows what went wrong: the notification layer of the window. Called on
// the UI thread; the texts are plain text, shown as they are.

#include <QString>

namespace zelvane::client {

class Notifier {
 public:
  virtual ~Notifier() = default;

  // An error notice without an error code: `message` is shown as given.
  virtual void showErrorNotification(const QString& message) = 0;
  virtual void showWarningNotification(const QString& message) = 0;
};

}  // namespace zelvane::client
