/*
 * Stores the new logo path before emitting, so a slot that calls logoPath() already sees it.
 */
#include "core/logo_manager.h"

namespace zelvane::client {

LogoManager::LogoManager(QObject* parent) : QObject(parent) {}

void LogoManager::setLogoPath(const QString& path) {
  if (path == path_) return;
  path_ = path;
  Q_EMIT logoPathChanged(path_);
}

}  // namespace zelvane::client
