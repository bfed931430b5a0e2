#pragma once

// Finding and pressing items of a QML view in screen tests, and keeping its pictures. Items are
// found through the visual tree: list delegates and popups are not the window's QObject children.

#include <algorithm>

#include <QDir>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

namespace zelvane::client::testing {

class ViewItems {
 public:
  explicit ViewItems(QQuickWindow*& window) : window_(window) {}

  // Every item of this object name, top to bottom on the screen.
  QList<QQuickItem*> items(const QString& name) const {
    QList<QQuickItem*> found;
    collect(window_->contentItem(), name, found);
    std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
      return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    return found;
  }
  QQuickItem* item(const QString& name) const {
    const QList<QQuickItem*> found = items(name);
    return found.isEmpty() ? nullptr : found.first();
  }
  bool shows(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible() && found->opacity() > 0.99;
  }
  QString text(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QString();
  }
  // Clicks an item's centre with the mouse, once the route's page transition is over (a StackView
  // takes no input while it moves a page in) and the layouts have placed it.
  void press(QQuickItem* target) const {
    QVERIFY(target);
    QVERIFY(target->isVisible());
    QQuickItem* routes = window_->findChild<QQuickItem*>(QStringLiteral("routes"));
    QVERIFY(QTest::qWaitFor([&] { return routes && !routes->property("busy").toBool(); }));
    QTest::qWait(50);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, {}, centre.toPoint());
  }
  void press(const QString& name) const { press(item(name)); }
  // Saves the window's picture as `name` in the folder ZELVANE_UI_ARTEFACTS names (none: nothing).
  void keepPicture(const QString& name) const {
    const QString folderName = qEnvironmentVariable("ZELVANE_UI_ARTEFACTS");
    if (folderName.isEmpty()) return;
    QDir().mkpath(folderName);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    QTest::qWait(100);
    QVERIFY(window_->grabWindow().save(QDir(folderName).filePath(name)));
  }

 private:
  static void collect(QQuickItem* from, const QString& name, QList<QQuickItem*>& found) {
    if (from->objectName() == name) found << from;
    for (QQuickItem* child : from->childItems()) collect(child, name, found);
  }

  QQuickWindow*& window_;
};

}  // namespace zelvane::client::testing
