/*
 * Turns loosely typed JSON values into texts, integers and flags, giving none or false where a
 * value does not fit. The integer readers share wholeNumber(), which decides whether a double is
 * an exact qint64.
 */
#include "models/lenient_json.h"

#include <cmath>
#include <limits>

#include <QLocale>

namespace zelvane::client {
namespace {

// 2^63: qint64 holds every whole double below it, and -2^63.
constexpr double kLimit = 9223372036854775808.0;

// The upper bound is excluded because 2^63 is one past the largest qint64, while -2^63 is its
// smallest.
bool fits(double whole) { return whole < kLimit && whole >= -kLimit; }

// A double that is a whole number inside qint64's range.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
  const double number = value.toDouble();
  // NaN fails the first test, as it never equals itself, and infinity fails the second. Both tests
  // come before the cast, which is undefined for a double out of range.
  if (std::trunc(number) != number || !fits(number)) return std::nullopt;
  // toInteger keeps integers beyond 2^53 exact, which the double would not.
  return value.toInteger(static_cast<qint64>(number));
}

}  // namespace

std::optional<QString> LenientJson::text(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      if (const std::optional<qint64> whole = wholeNumber(value)) return QString::number(*whole);
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
      return std::nullopt;
  }
}

std::optional<qint64> LenientJson::integer(const QJsonValue& value) {
  if (value.isDouble()) return wholeNumber(value);
  if (value.isString()) {
    bool ok = false;
    // The whole text must be a number: " 42 " gives 42, "42ms" none.
    const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

std::optional<qint64> LenientJson::truncated(const QJsonValue& value) {
  // 2.7 gives 2 and -2.7 gives -2. Text goes to integer(), so "2.7" gives none.
  if (value.isDouble() && !wholeNumber(value)) {
    const double cut = std::trunc(value.toDouble());
    if (!fits(cut)) return std::nullopt;
    return static_cast<qint64>(cut);
  }
  return integer(value);
}

bool LenientJson::flag(const QJsonValue& value) {
  if (value.isBool()) return value.toBool();
  if (value.isString()) {
    const QString text = value.toString();
    return text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"1";
  }
  // A fraction is not a whole number, so 0.5 reads as false.
  if (value.isDouble()) return wholeNumber(value).value_or(0) != 0;
  return false;
}

std::optional<int> LenientJson::smallInteger(const QJsonValue& value) {
  const std::optional<qint64> number = integer(value);
  // Checked before narrowing: 3000000000 gives none instead of a changed value.
  if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*number);
}

}  // namespace zelvane::client
