#pragma once

// The preferences of an older installation: one JSON object in a file of its own, whose keys
// may carry that store's key prefix (8 characters ending in "."), whose values are texts,
// integers, reals, booleans or lists.

#include <QString>
#include <QStringView>

#include "core/log.h"
#include "services/config/preferences_file.h"

namespace zelvane::client {

// Adds the older installation's entries to `entries`: the prefix taken off each key, each value
// with its own type (a list only when all its elements are texts; anything else is skipped).
// Keys that begin with the prefix twice, left by earlier migrations, are removed from `entries`.
// Secure entries (the password) never become preferences: an older one is skipped.
// A missing or empty file migrates nothing and succeeds. False (with a warning, `entries`
// untouched) when the file cannot be read or is not a JSON object.
bool mergeLegacyPreferences(const QString& legacyFile, QStringView prefix, Preferences& entries, Log& log,
                            const QString& logModule);

}  // namespace zelvane::client
