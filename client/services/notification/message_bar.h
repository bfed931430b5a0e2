#pragma once

// The short bar at the bottom of the window ("Log copied to clipboard", "Update Failed: ..."):
// one text at a time, each show() replacing the one before; the view hides it after a few
// seconds. UI thread only.

#include <QObject>
#include <QString>

namespace zelvane::client {

class MessageBar : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY shown)

 public:
  using QObject::QObject;

  Q_INVOKABLE void show(const QString& text) {
    text_ = text;
    Q_EMIT shown(text_);
  }
  QString text() const { return text_; }

 Q_SIGNALS:
  void shown(const QString& text);

 private:
  QString text_;
};

}  // namespace zelvane::client
