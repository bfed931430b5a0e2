#pragma once

// A fresh update service from the factory, initialised: the one start of every use of the
// update service by the dialogs and the manager.

#include <exception>
#include <memory>
#include <optional>

#include <QString>

#include "services/update/update_service.h"

namespace zelvane::client {

// The initialised service, or null with `failure` set (no factory, a factory that threw, or
// the service's own refusal, after which it is disposed).
inline std::unique_ptr<UpdateService> startUpdateService(const UpdateServiceFactory& factory, QString& failure) {
  try {
    std::unique_ptr<UpdateService> service = factory ? factory() : nullptr;
    if (!service) {
      failure = QStringLiteral("Update service unavailable");
      return nullptr;
    }
    if (const std::optional<QString> refused = service->initialize()) {
      service->dispose();
      failure = *refused;
      return nullptr;
    }
    return service;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
    return nullptr;
  }
}

}  // namespace zelvane::client
