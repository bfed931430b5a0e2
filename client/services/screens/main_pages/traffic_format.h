#pragma once

// How the statistics page writes an amount of bytes: binary units with one decimal above bytes.

#include <QString>

namespace zelvane::client {

class TrafficFormat {
 public:
  // "0 B" for a negative amount or one that is not a finite number; below 1024 "<n> B"; then
  // "<x.x> KB", "<x.x> MB", and from 1 GiB on "<x.x> GB".
  static QString bytes(double amount);
};

}  // namespace zelvane::client
