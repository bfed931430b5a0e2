#pragma once

// File names built from texts the cloud or the user gave (domain, version, logo type). A part
// may hold only [A-Za-z0-9._-], 1 to 64 characters, and is never "." or "..": anything else
// could climb out of its folder or name a device. A typed domain may carry "@", "#" and "$",
// which the domain check allows, so domains get an injective safe form instead of a refusal.

#include <optional>

#include <QString>

namespace zelvane::client {

class ProvisioningNames {
 public:
  static bool isSafePart(const QString& part);

  // Letters, digits, "." and "-" stay; every other UTF-8 byte (and "_" itself) becomes "_hh_"
  // (lower-case hex), so two domains never share a form. A form longer than 64 characters is
  // "_h_" and 48 hex digits of its SHA-256, which no escaped form can be.
  static QString safeDomain(const QString& domain);

  // `folder`/`name` when `name` is one safe file name that stays inside `folder` once the path is
  // cleaned; none otherwise (and for an empty folder).
  static std::optional<QString> fileInside(const QString& folder, const QString& name);
};

}  // namespace zelvane::client
