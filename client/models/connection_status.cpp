/*
 * Converts connection states to their JSON names and back by searching one table, so the two
 * directions cannot disagree.
 */
#include "models/connection_status.h"

#include <array>
#include <utility>

namespace zelvane::client {
namespace {

// A new state needs a row here and a larger array size; without a row its name is empty and its
// text is not recognised.
constexpr std::array<std::pair<ConnectionStatus, QStringView>, 5> kNames{{
    {ConnectionStatus::Disconnected, u"disconnected"},
    {ConnectionStatus::Connecting, u"connecting"},
    {ConnectionStatus::Connected, u"connected"},
    {ConnectionStatus::Disconnecting, u"disconnecting"},
    {ConnectionStatus::Error, u"error"},
}};

}  // namespace

QString connectionStatusName(ConnectionStatus status) {
  for (const auto& [value, name] : kNames) {
    if (value == status) return name.toString();
  }
  return QString();
}

std::optional<ConnectionStatus> connectionStatusFromName(QStringView name) {
  for (const auto& [value, known] : kNames) {
    // The match is exact, including case.
    if (known == name) return value;
  }
  return std::nullopt;
}

}  // namespace zelvane::client
