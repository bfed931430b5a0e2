#pragma once

// The application view on a QML engine, set up the same way in the program and in the screen
// tests: the registry's services handed to QML, the image provider, retranslation at every
// language change, and Main.qml loaded (its window not yet shown: the window service shows it).

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "core/service_registry.h"
#include "services/design/image_renderer.h"

namespace zelvane::client::qml {

// The window of the view; throws std::runtime_error when the view could not be built. `images`
// and the registry's services must outlive `engine`.
QQuickWindow* LoadApplicationView(QQmlApplicationEngine& engine, ServiceRegistry& registry, ImageRenderer& images);

}  // namespace zelvane::client::qml
