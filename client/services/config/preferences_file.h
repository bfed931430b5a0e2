#pragma once

// The preferences file: one JSON object whose entries carry their type, so an integer stays an
// integer and a real a real:
//   {"format": 1, "entries": {"domain": {"type": "text", "value": "example.com"},
//                             "remember_credentials": {"type": "bool", "value": true}, ...}}
// Types: "text", "bool", "int", "real", "text_list". Saved atomically (a temporary file renamed
// over the old one) with mode 0600, so a crash leaves the old or the new file, never half of one.

#include <variant>

#include <QMap>
#include <QString>
#include <QStringList>

namespace zelvane::client {

using PreferenceValue = std::variant<QString, bool, qint64, double, QStringList>;
using Preferences = QMap<QString, PreferenceValue>;

class PreferencesFile {
 public:
  struct Loaded {
    enum class Status {
      Ok,           // `entries` holds the file's entries (none when there was no file)
      CorruptKept,  // the file was not a preferences file; it was renamed to `keptAs`, `entries` is empty
      Failed,       // the file could not be read, or could not be moved aside: see `error`
    };
    Status status = Status::Failed;
    Preferences entries;
    QString keptAs;
    QString error;
  };

  explicit PreferencesFile(QString path);

  const QString& path() const { return path_; }
  // A corrupt file is never overwritten: it is renamed to "<name>.corrupt-<milliseconds since
  // the epoch>" beside itself.
  Loaded load() const;
  // False (and `error`) when the file could not be written; the old file then stays as it was.
  bool save(const Preferences& entries, QString& error) const;

 private:
  QString path_;
};

}  // namespace zelvane::client
