/*
 * Checks single path parts, turns a typed domain into a file-name-friendly form, and joins a
 * folder with a name only if the result stays directly inside that folder.
 */
#include "services/provisioning/provisioning_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>

namespace zelvane::client {

namespace {

constexpr qsizetype kMaxPart = 64;

// "_" is left out on purpose: it opens every escape, so a literal one must be escaped too.
bool keptAsIs(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

bool ProvisioningNames::isSafePart(const QString& part) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
  return part != QLatin1String(".") && part != QLatin1String("..") && pattern.match(part).hasMatch();
}

QString ProvisioningNames::safeDomain(const QString& domain) {
  QString form;
  for (const char c : domain.toUtf8()) {
    if (keptAsIs(c)) {
      form += QLatin1Char(c);
    } else {
      // Works per UTF-8 byte: "a_b" becomes "a_5f_b" and "@" becomes "_40_"; the zero fill keeps
      // each escape at two digits.
      form += QStringLiteral("_%1_").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
  }
  // Measured after escaping, so 20 "@" (80 characters) are already hashed; the hashed form has 3 +
  // 48 = 51 characters.
  if (form.size() > kMaxPart) {
    const QByteArray digest = QCryptographicHash::hash(domain.toUtf8(), QCryptographicHash::Sha256).toHex();
    form = QStringLiteral("_h_") + QString::fromLatin1(digest.left(48));
  }
  // "." and ".." cannot pass as a whole domain; a safe part they would not be.
  if (form == QLatin1String(".") || form == QLatin1String("..")) form = QStringLiteral("_2e_").repeated(form.size());
  return form;
}

std::optional<QString> ProvisioningNames::fileInside(const QString& folder, const QString& name) {
  if (folder.isEmpty() || name.isEmpty() || name.size() > 255) return std::nullopt;
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
  if (name == QLatin1String(".") || name == QLatin1String("..") || !pattern.match(name).hasMatch()) return std::nullopt;
  const QString base = QDir::cleanPath(QDir(folder).absolutePath());
  const QString path = QDir::cleanPath(base + QLatin1Char('/') + name);
  // The cleaned path must still start with the folder and hold no further "/" after it.
  if (!path.startsWith(base + QLatin1Char('/')) || path.mid(base.size() + 1).contains(QLatin1Char('/'))) {
    return std::nullopt;
  }
  return path;
}

}  // namespace zelvane::client
