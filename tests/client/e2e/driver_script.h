#pragma once

// What the end-to-end drivers share: one JSON line per step on standard output, and the steps
// run one after the other from the event loop.

#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTimer>

#include "core/errors/api_exception.h"

namespace zelvane::client::e2e {

inline void Print(const QJsonObject& line) {
  std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}

// A failed step: the ApiException's code, type, message and the user's texts in both languages.
inline QJsonObject Failure(const QString& step, const ApiException& error) {
  return {{"step", step},
          {"ok", false},
          {"code", error.code()},
          {"type", error.type()},
          {"message", error.message()},
          {"en", error.getUserFriendlyMessage(MessageLanguage::English)},
          {"zh", error.getUserFriendlyMessage(MessageLanguage::Chinese)}};
}

// Each step calls `next` when it is done; the application quits after the last one.
class Script {
 public:
  using Step = std::function<void(std::function<void()> next)>;
  void add(Step step) { steps_.push_back(std::move(step)); }
  void run() { runFrom(0); }

 private:
  void runFrom(std::size_t index) {
    if (index == steps_.size()) return QCoreApplication::quit();
    steps_[index]([this, index] { QTimer::singleShot(0, [this, index] { runFrom(index + 1); }); });
  }
  std::vector<Step> steps_;
};

}  // namespace zelvane::client::e2e
