/*
 * Checks two text helpers of the log: sanitizeLogText, which turns a text into one line of bounded
 * size, and formatLogTime, which writes a microsecond time as local text. Both tests are table
 * driven: Qt Test runs the _data slot first, then the test slot once for each row. The time rows
 * hold only in a UTC+8 zone.
 */
#include "services/log/log_text.h"

#include <QtTest>

#include "services/log/log_test_support.h"

using namespace zelvane::client;

class LogTextTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void sanitizesToOneBoundedLine_data();
  void sanitizesToOneBoundedLine();
  void formatsLocalTime_data();
  void formatsLocalTime();
};

void LogTextTest::sanitizesToOneBoundedLine_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");
  const QString cut = QLatin1String(kLogCutMark);
  // The last four characters are a typed backslash, x, 1 and b, not an escape byte. Backslashes
  // must pass unchanged, or a second sanitising would double them.
  const QString plain = QStringLiteral("已连接 ✓ 😀 C:\\temp\\x1b");
  QTest::newRow("printable text and backslashes kept") << plain << plain;
  QTest::newRow("line feed and carriage return") << "a\nb\r\nc"
                                                 << "a\\nb\\r\\nc";
  QTest::newRow("tab") << "a\tb"
                       << "a\\tb";
  QTest::newRow("terminal escape") << "\x1b[31mred"
                                   << "\\x1b[31mred";
  // Built from a QChar because a string literal would end at the NUL.
  QTest::newRow("NUL") << QString(QChar(0)) + "x"
                       << "\\x00x";
  QTest::newRow("DEL and C1 controls") << QString(QChar(0x7f)) + QChar(0x85) + QChar(0x9f) << "\\x7f\\x85\\x9f";
  QTest::newRow("line and paragraph separators") << QString(QChar(0x2028)) + QChar(0x2029) << "\\u2028\\u2029";
  QTest::newRow("exactly at the cap") << QString(8192, 'a') << QString(8192, 'a');
  // The mark takes 6 of the 8192 bytes, which leaves 8186 for the text.
  QTest::newRow("one byte over the cap") << QString(8193, 'a') << QString(8186, 'a') + cut;
  // 2728 characters take 8184 bytes; one more would reach 8187, past the 8186 available.
  QTest::newRow("three-byte characters cut whole")
      << QStringLiteral("中").repeated(3000) << QStringLiteral("中").repeated(2728) + cut;
  // At four UTF-8 bytes each, 2046 take 8184; the two bytes left over stay unused rather than hold
  // half a character.
  QTest::newRow("surrogate pairs cut whole")
      << QStringLiteral("😀").repeated(3000) << QStringLiteral("😀").repeated(2046) + cut;
  // One byte for x and two for each escape: 1 + 2 * 4092 = 8185, and another escape would make
  // 8187.
  QTest::newRow("escapes count and are cut whole")
      << "x" + QString(5000, '\n') << "x" + QStringLiteral("\\n").repeated(4092) + cut;
}

void LogTextTest::sanitizesToOneBoundedLine() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  const QString sanitized = sanitizeLogText(text);
  QCOMPARE(sanitized, expected);
  // The limit counts UTF-8 bytes, not QChars.
  QVERIFY(sanitized.toUtf8().size() <= kMaxLogFieldBytes);
  // The file logger sanitises what the memory log already did.
  QCOMPARE(sanitizeLogText(sanitized), sanitized);
}

void LogTextTest::formatsLocalTime_data() {
  QTest::addColumn<qint64>("timeUs");
  QTest::addColumn<char>("separator");
  QTest::addColumn<QString>("expected");
  using testing::kLogTestTimeUs;
  QTest::newRow("milliseconds only") << kLogTestTimeUs << ' ' << testing::kLogTestTimeText;
  QTest::newRow("whole second") << kLogTestTimeUs - 42000 << ' ' << "2024-03-05 14:07:09.000";
  QTest::newRow("microseconds when not zero") << kLogTestTimeUs + 7 << ' ' << "2024-03-05 14:07:09.042007";
  // Six decimals keep their trailing zero: 42120 microseconds become .042120.
  QTest::newRow("ISO 8601") << kLogTestTimeUs + 120 << 'T' << "2024-03-05T14:07:09.042120";
  // 16:00 UTC on 5 March is midnight on the 6th in UTC+8. The cast gives the column's exact type,
  // which Qt Test checks; the bare literal may be a long.
  QTest::newRow("local date differs from UTC") << qint64(1709654400000000) << ' ' << "2024-03-06 00:00:00.000";
}

void LogTextTest::formatsLocalTime() {
  QFETCH(qint64, timeUs);
  QFETCH(char, separator);
  QFETCH(QString, expected);
  QCOMPARE(formatLogTime(timeUs, separator), expected);
}

QTEST_GUILESS_MAIN(LogTextTest)
#include "log_text_test.moc"
