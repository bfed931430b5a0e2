/*
 * Picks the largest binary unit that the amount reaches and prints it with one decimal, so 1536
 * becomes "1.5 KB".
 */
#include "traffic_format.h"

#include <cmath>

namespace zelvane::client {

QString TrafficFormat::bytes(double amount) {
  constexpr double kKilo = 1024.0;
  constexpr double kMega = kKilo * 1024.0;
  constexpr double kGiga = kMega * 1024.0;
  if (!std::isfinite(amount) || amount < 0) return QStringLiteral("0 B");
  // The cast drops a fraction: 1023.9 gives "1023 B".
  if (amount < kKilo) return QStringLiteral("%1 B").arg(static_cast<qint64>(amount));
  if (amount < kMega) return QStringLiteral("%1 KB").arg(amount / kKilo, 0, 'f', 1);
  if (amount < kGiga) return QStringLiteral("%1 MB").arg(amount / kMega, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(amount / kGiga, 0, 'f', 1);
}

}  // namespace zelvane::client
