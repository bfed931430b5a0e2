#pragma once

// The text rules every log line follows, in the file and in the memory log: one message is one
// line, and no field grows a line without bound.

#include <QString>
#include <QStringView>

namespace zelvane::client {

// UTF-8 bytes a sanitised field may take, the cut mark included.
inline constexpr qsizetype kMaxLogFieldBytes = 8192;
// Ends a field that was cut to kMaxLogFieldBytes.
inline constexpr char kLogCutMark[] = " [cut]";

// `text` with control characters as visible escapes ("\n", "\r", "\t", "\x1b", "\x85") and the
// line and paragraph separators as "\u2028" and "\u2029", cut at a character boundary and marked
// with kLogCutMark when the result would take more than `maxBytes` UTF-8 bytes. Sanitising a
// sanitised text changes nothing. Backslashes stay as they are.
QString sanitizeLogText(QStringView text, qsizetype maxBytes = kMaxLogFieldBytes);

// Local date and time of `microsecondsSinceEpoch` (not before the epoch): "2024-03-05 14:07:09.042" with `separator`
// ' ' (or 'T' for ISO 8601) between date and time, and three more digits when the
// microseconds are not zero ("...09.042007").
QString formatLogTime(qint64 microsecondsSinceEpoch, char separator);

}  // namespace zelvane::client
