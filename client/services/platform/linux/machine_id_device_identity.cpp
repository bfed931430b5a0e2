/*
 * Joins the trimmed host name to an identifier computed from the machine id file, and gives no
 * name at all if either half is unusable. The file is read again on each call; nothing is cached.
 */
#include "services/platform/linux/machine_id_device_identity.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSysInfo>

namespace zelvane::client {
namespace {

// /etc/machine-id is one line of 32 hex digits; nothing larger is read.
constexpr qint64 kMaxMachineIdFileBytes = 64;

}  // namespace

MachineIdDeviceIdentity::MachineIdDeviceIdentity(QString machineIdFile, HostName hostName)
    : machineIdFile_(std::move(machineIdFile)), hostName_(std::move(hostName)) {
  if (!hostName_) hostName_ = [] { return QSysInfo::machineHostName(); };
}

std::optional<QString> MachineIdDeviceIdentity::deviceName() {
  const QString host = hostName_().trimmed();
  if (host.isEmpty()) return std::nullopt;
  QFile file(machineIdFile_);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString text = QString::fromLatin1(file.read(kMaxMachineIdFileBytes)).trimmed();
  static const QRegularExpression kMachineId(QStringLiteral("^[0-9a-fA-F]{32}$"));
  // Text is validated before decoding because fromHex skips invalid characters instead of failing.
  if (!kMachineId.match(text).hasMatch()) return std::nullopt;
  const QByteArray machineId = QByteArray::fromHex(text.toLatin1());
  // True when all 16 bytes are zero, an id that would not tell machines apart.
  if (machineId.count('\0') == machineId.size()) return std::nullopt;
  return host + QLatin1Char('-') + applicationSpecificId(machineId, applicationId());
}

QString MachineIdDeviceIdentity::applicationSpecificId(const QByteArray& machineId, const QByteArray& applicationId) {
  // Qt takes the message first and the key second, so the machine id is the key. The 32-byte
  // digest is cut to 16.
  QByteArray id =
      QMessageAuthenticationCode::hash(applicationId, machineId, QCryptographicHash::Sha256).left(16);
  // As a version-4 UUID (RFC 4122 variant), like systemd's.
  id[6] = char((uchar(id[6]) & 0x0F) | 0x40);
  // Sets the top two bits to 10: 0xC5 becomes 0x05, then 0x85.
  id[8] = char((uchar(id[8]) & 0x3F) | 0x80);
  return QString::fromLatin1(id.toHex());
}

QByteArray MachineIdDeviceIdentity::applicationId() {
  // Changing this value would change the identifier of every machine.
  return QByteArray::fromHex("8e7c61b26e144ed18b051746d182e2b8");
}

}  // namespace zelvane::client
