#include "services/log/log_text.h"

#include <QDateTime>

namespace zelvane::client {
namespace {

// The escape that stands for `c` in a log line; empty when `c` is written as it is.
QString escapeOf(char16_t c) {
  switch (c) {
    case u'\n':
      return QStringLiteral("\\n");
    case u'\r':
      return QStringLiteral("\\r");
    case u'\t':
      return QStringLiteral("\\t");
    case 0x2028:
    case 0x2029:
      return QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
  return {};
}

}  // namespace

QString sanitizeLogText(QStringView text, qsizetype maxBytes) {
  const qsizetype mark = qsizetype(sizeof(kLogCutMark) - 1);
  // A cut text keeps what fits in this many bytes, so that with the mark it stays within maxBytes.
  const qsizetype keptWhenCut = maxBytes - mark;
  QString out;
  out.reserve(qMin(text.size(), maxBytes));
  qsizetype bytes = 0;
  qsizetype cutAt = -1;    // length of `out` when the kept part of a cut text ends
  qsizetype runStart = 0;  // characters from here to `i` are taken as they are
  for (qsizetype i = 0; i < text.size();) {
    const char16_t c = text[i].unicode();
    const QString escape = escapeOf(c);
    qsizetype units = 1;
    qsizetype pieceBytes = escape.size();
    if (escape.isEmpty()) {
      if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        pieceBytes = 4;
      } else {
        pieceBytes = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
      }
    }
    if (cutAt < 0 && bytes + pieceBytes > keptWhenCut) cutAt = out.size() + (i - runStart);
    if (bytes + pieceBytes > maxBytes) {
      out += text.mid(runStart, i - runStart);
      out.truncate(cutAt);
      out += QLatin1String(kLogCutMark);
      return out;
    }
    if (!escape.isEmpty()) {
      out += text.mid(runStart, i - runStart);
      out += escape;
      runStart = i + 1;
    }
    bytes += pieceBytes;
    i += units;
  }
  out += text.mid(runStart);
  return out;
}

QString formatLogTime(qint64 microsecondsSinceEpoch, char separator) {
  const int microseconds = int(microsecondsSinceEpoch % 1000);
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(microsecondsSinceEpoch / 1000, Qt::LocalTime);
  const QDate date = local.date();
  const QTime time = local.time();
  QString text = QString::asprintf("%04d-%02d-%02d%c%02d:%02d:%02d.%03d", date.year(), date.month(), date.day(),
                                   separator, time.hour(), time.minute(), time.second(), time.msec());
  if (microseconds != 0) text += QString::asprintf("%03d", microseconds);
  return text;
}

}  // namespace zelvane::client
