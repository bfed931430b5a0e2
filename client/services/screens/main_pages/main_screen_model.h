#pragma once

// The main screen: its six sidebar entries and which one is current. The screen calls open() when
// it is created (the data manager loads what the pages show) and close() when it goes away (the
// connection controller lets go of its timers). select() makes an entry current and emits
// selected() every time, even for the current entry, so the screen replays its page transition.
// UI thread only.

#include <functional>

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace zelvane::client {

class MainScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
  // One map per entry: "icon", "label" (in the interface language), "page" (the page's QML file
  // beside the main screen's) and "properties" (what the page is created with).
  Q_PROPERTY(QVariantList entries READ entriesForView NOTIFY entriesChanged)
  Q_PROPERTY(QString currentPage READ currentPage NOTIFY currentIndexChanged)
  Q_PROPERTY(QVariantMap currentPageProperties READ currentPageProperties NOTIFY currentIndexChanged)

 public:
  struct Entry {
    QString icon;
    QString english;
    QString chinese;
    QString page;
    QVariantMap properties;
  };
  // Connection, User, Statistics, Settings, Logs, About: the sidebar's order.
  static const QList<Entry>& entries();

  // `initializeData`: the data manager's initialisation; `disposeConnection`: the connection
  // controller's dispose; `isEnglish` picks the labels (none: English).
  MainScreenModel(std::function<void()> initializeData, std::function<void()> disposeConnection,
                  std::function<bool()> isEnglish = {}, QObject* parent = nullptr);

  // The screen was created: the first entry is current, the data manager initialises.
  Q_INVOKABLE void open();
  // The screen is going away: the connection controller disposes.
  Q_INVOKABLE void close();
  // An index outside the entries is ignored.
  Q_INVOKABLE void select(int index);

  int currentIndex() const { return currentIndex_; }
  QVariantList entriesForView() const;
  QString currentPage() const { return entries().at(currentIndex_).page; }
  QVariantMap currentPageProperties() const { return entries().at(currentIndex_).properties; }

 public Q_SLOTS:
  // The interface language changed: the labels are read again.
  void languageChanged() { Q_EMIT entriesChanged(); }

 Q_SIGNALS:
  void currentIndexChanged();
  void entriesChanged();
  // Every selection (also of the current entry), after currentIndexChanged when it changed.
  void selected(int index);

 private:
  std::function<void()> initializeData_;
  std::function<void()> disposeConnection_;
  std::function<bool()> isEnglish_;
  int currentIndex_ = 0;
};

}  // namespace zelvane::client
