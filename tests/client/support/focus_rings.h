#pragma once

// Moving the keyboard focus with real Tab presses in screen tests and reading the focus rings
// (FocusRing.qml: an item named "focusRing", a direct child of the control it surrounds).

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

namespace zelvane::client::testing {

// The ring of `control`, or null when it has none.
inline QQuickItem* ringOf(const QQuickItem* control) {
  if (control == nullptr) return nullptr;
  for (QQuickItem* child : control->childItems()) {
    if (child->objectName() == QLatin1String("focusRing")) return child;
  }
  return nullptr;
}

// Every ring drawn in the window (popups included: the overlay is under the content item).
inline QList<QQuickItem*> shownRings(const QQuickWindow* window) {
  QList<QQuickItem*> shown;
  QList<QQuickItem*> pending{window->contentItem()};
  while (!pending.isEmpty()) {
    QQuickItem* item = pending.takeLast();
    if (item->objectName() == QLatin1String("focusRing") && item->isVisible()) shown << item;
    pending << item->childItems();
  }
  return shown;
}

// Text inputs show the focus with their own border and carry no ring.
inline bool isTextInput(const QQuickItem* item) {
  return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// Presses Tab until `target` has the keyboard focus, at most `limit` times; at every stop the
// focused control's ring is the only one shown.
inline void tabTo(QQuickWindow* window, const QQuickItem* target, int limit = 40) {
  QVERIFY(target != nullptr);
  window->requestActivate();
  QVERIFY(QTest::qWaitForWindowActive(window));
  for (int stop = 0; stop < limit; ++stop) {
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem* focused = window->activeFocusItem();
    QVERIFY(focused != nullptr);
    const QString name = focused->objectName() + QLatin1Char(' ') + QString::fromLatin1(focused->metaObject()->className());
    const QList<QQuickItem*> shown = shownRings(window);
    if (isTextInput(focused)) {
      QVERIFY2(shown.isEmpty(), qPrintable(name));
    } else {
      QVERIFY2(ringOf(focused) != nullptr, qPrintable(QStringLiteral("no focus ring: ") + name));
      QVERIFY2(shown == QList<QQuickItem*>{ringOf(focused)}, qPrintable(QStringLiteral("rings shown at ") + name));
    }
    if (focused == target) return;
  }
  QFAIL(qPrintable(QStringLiteral("Tab never reached ") + target->objectName()));
}

}  // namespace zelvane::client::testing
