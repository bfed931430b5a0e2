#pragma once

// Reading the backend's JSON leniently: a value of an unexpected kind reads as none (the caller's
// default) instead of failing the whole record, because the UI must go on showing what it can.

#include <optional>

#include <QJsonValue>
#include <QString>

namespace zelvane::client {

class LenientJson {
 public:
  // Text as it is; a number as its decimal text (integers without a fraction); a boolean as
  // "true"/"false". None for null, missing, arrays and objects.
  static std::optional<QString> text(const QJsonValue& value);
  // An integral number, or text holding one (surrounding blanks allowed). None otherwise.
  static std::optional<qint64> integer(const QJsonValue& value);
  // As integer(), and also a real number, cut toward zero.
  static std::optional<qint64> truncated(const QJsonValue& value);
  // true; the text "true" (any case) or "1"; an integral number other than 0. False otherwise.
  static bool flag(const QJsonValue& value);
  // integer() when it fits an int.
  static std::optional<int> smallInteger(const QJsonValue& value);
};

}  // namespace zelvane::client
