/*
 * Writes, reads back and removes one desktop file in the autostart folder. Writing quotes the
 * executable for the Exec line and then escapes the whole value; reading undoes this in reverse,
 * string escapes in Parse and quoting in programOfExec, so both directions must change together.
 * The program read back is compared with the executable to tell whether the entry is ours. The
 * object holds only the folder, so each call looks at the file anew.
 */
#include "services/platform/linux/xdg_auto_start_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace zelvane::client {
namespace {

// The string escapes of a desktop file's values, undone (\s \n \t \r \\).
QString UnescapeValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    // A backslash that ends the value has nothing to escape and is kept.
    if (c != QLatin1Char('\\') || i + 1 == value.size()) {
      out.append(c);
      continue;
    }
    const QChar next = value.at(++i);
    switch (next.unicode()) {
      case 's': out.append(QLatin1Char(' ')); break;
      case 'n': out.append(QLatin1Char('\n')); break;
      case 't': out.append(QLatin1Char('\t')); break;
      case 'r': out.append(QLatin1Char('\r')); break;
      case '\\': out.append(QLatin1Char('\\')); break;
      // An unknown escape keeps its backslash, so "\q" stays "\q".
      default: out.append(c).append(next);
    }
  }
  return out;
}

QString EscapeValue(const QString& value) {
  QString out;
  for (const QChar c : value) {
    switch (c.unicode()) {
      case '\\': out.append(QStringLiteral("\\\\")); break;
      case '\n': out.append(QStringLiteral("\\n")); break;
      case '\t': out.append(QStringLiteral("\\t")); break;
      case '\r': out.append(QStringLiteral("\\r")); break;
      default: out.append(c);
    }
  }
  return out;
}

struct DesktopEntry {
  QString exec;
  bool hidden = false;
};

// The keys of the [Desktop Entry] group that matter here; comments, other groups and localised
// keys are skipped.
DesktopEntry Parse(const QByteArray& bytes) {
  DesktopEntry entry;
  bool inGroup = false;
  for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Only the first '=' splits, so a later one stays in the value; a line without one (-1) or
    // with an empty key (0) is skipped. When a key occurs twice, the last one counts.
    if (!inGroup || equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    const QString value = line.mid(equals + 1).trimmed();
    if (key == QLatin1String("Exec")) entry.exec = UnescapeValue(value);
    if (key == QLatin1String("Hidden")) entry.hidden = value == QLatin1String("true");
  }
  return entry;
}

bool SameProgram(const QString& program, const QString& executable) {
  if (program.isEmpty()) return false;
  if (program == executable) return true;
  const QString canonical = QFileInfo(program).canonicalFilePath();
  // canonicalFilePath() is empty for a file that does not exist; without the first test two
  // missing files would count as the same program.
  return !canonical.isEmpty() && canonical == QFileInfo(executable).canonicalFilePath();
}

}  // namespace

XdgAutoStartEntry::XdgAutoStartEntry(QString folder) : folder_(std::move(folder)) {}

QString XdgAutoStartEntry::defaultFolder() {
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  const QString base = QDir::isAbsolutePath(config) ? config : QDir::homePath() + QStringLiteral("/.config");
  return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

QString XdgAutoStartEntry::execValue(const QString& executable) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : executable) {
    // Example: /opt/a$b becomes "/opt/a\$b" here and "/opt/a\\$b" after EscapeValue; a reader that
    // undoes both steps gets the path back.
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      quoted.append(QLatin1Char('\\'));
    }
    // A literal % is %% (field codes).
    if (c == QLatin1Char('%')) quoted.append(QLatin1Char('%'));
    quoted.append(c);
  }
  quoted.append(QLatin1Char('"'));
  return EscapeValue(quoted);
}

// Expects the value with its string escapes already undone, as query passes it. A quoted argument
// ends at the first unescaped quote, and without one the result is empty; an unquoted argument
// ends at the first space.
QString XdgAutoStartEntry::programOfExec(const QString& exec) {
  QString program;
  qsizetype i = 0;
  while (i < exec.size() && exec.at(i).isSpace()) ++i;
  if (i < exec.size() && exec.at(i) == QLatin1Char('"')) {
    bool closed = false;
    for (++i; i < exec.size(); ++i) {
      const QChar c = exec.at(i);
      if (c == QLatin1Char('"')) {
        closed = true;
        break;
      }
      if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
        const QChar next = exec.at(i + 1);
        // Inside quotes a backslash escapes only these four characters; before any other it is
        // kept as a literal.
        if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$') ||
            next == QLatin1Char('\\')) {
          program.append(next);
          ++i;
          continue;
        }
      }
      program.append(c);
    }
    if (!closed) return {};
  } else {
    for (; i < exec.size() && !exec.at(i).isSpace(); ++i) program.append(exec.at(i));
  }
  return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

AutoStartEntry::State XdgAutoStartEntry::query(const QString& executable) {
  QFile file(filePath());
  if (!file.exists()) return State::Missing;
  if (!file.open(QIODevice::ReadOnly)) return State::Unreadable;
  // A desktop file is a few hundred bytes; more is not one of ours.
  const DesktopEntry entry = Parse(file.read(64 * 1024));
  // Hidden is looked at before Exec, so a hidden entry is Disabled even when it names another
  // program.
  if (entry.hidden) return State::Disabled;
  return SameProgram(programOfExec(entry.exec), executable) ? State::ThisProgram : State::OtherProgram;
}

AutoStartEntry::Change XdgAutoStartEntry::enable(const QString& executable) {
  if (!QDir().mkpath(folder_)) return {Change::Outcome::Failed, QStringLiteral("cannot create ") + folder_};
  QSaveFile file(filePath());
  if (!file.open(QIODevice::WriteOnly)) return {Change::Outcome::Failed, file.errorString()};
  const QStringList lines{
      QStringLiteral("[Desktop Entry]"),
      QStringLiteral("Type=Application"),
      QStringLiteral("Name=Ovex"),
      QStringLiteral("Exec=") + execValue(executable) + QLatin1Char(' ') + kStartMinimized,
      QStringLiteral("Terminal=false"),
      QStringLiteral("X-GNOME-Autostart-enabled=true"),
  };
  file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  // QSaveFile remembers a failed write and reports it here, so the unchecked write above cannot
  // leave a cut-off entry; an existing file stays as it was until the commit succeeds.
  if (!file.commit()) return {Change::Outcome::Failed, file.errorString()};
  return {Change::Outcome::Done, {}};
}

// Removes the file whichever program it names; a caller that wants to spare another program's
// entry has to ask query first.
AutoStartEntry::Change XdgAutoStartEntry::disable() {
  QFile file(filePath());
  if (!file.exists()) return {Change::Outcome::AlreadyDone, {}};
  if (!file.remove()) return {Change::Outcome::Failed, file.errorString()};
  return {Change::Outcome::Done, {}};
}

}  // namespace zelvane::client
