#pragma once

// What the backend is asked to load after the UI stored an organisation's configuration file:
// the body of POST /api/serverlist/reload and /api/ipfilter/reload.

#include <QString>

namespace zelvane::client {

struct ConfigReloadRequest {
  QString domain;
  QString version;
  QString filePath;    // the encrypted file's full path
  QString deviceUuid;  // the backend derives the file's device salt from it
  QString serviceType;  // "serverlist", "saas", "controller" or "ipfilter"
};

}  // namespace zelvane::client
