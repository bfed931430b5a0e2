/*
 * Holds the main screen's page table and the index of the current entry. The sidebar's list and
 * the current page are both read from that one table, so an index means the same entry in each.
 * open() selects the first entry before it starts the data loading, and close() only runs the
 * dispose callback; either callback may be empty.
 */
#include "main_screen_model.h"

namespace zelvane::client {

const QList<MainScreenModel::Entry>& MainScreenModel::entries() {
  // Built at the first call and shared by all models. Position is the index select() takes: 0 is
  // the connection page, 4 the logs page.
  static const QList<Entry> kEntries{
      {QStringLiteral("link"), QStringLiteral("Connection"), QStringLiteral("连接"), QStringLiteral("ConnectionScreen.qml"), {}},
      {QStringLiteral("person"), QStringLiteral("User"), QStringLiteral("用户"), QStringLiteral("UserScreen.qml"), {}},
      {QStringLiteral("trendingUp"), QStringLiteral("Statistics"), QStringLiteral("统计"), QStringLiteral("StatisticsScreen.qml"), {}},
      {QStringLiteral("settings"), QStringLiteral("Settings"), QStringLiteral("设置"), QStringLiteral("SettingsScreen.qml"), {}},
      {QStringLiteral("description"), QStringLiteral("Logs"), QStringLiteral("日志"), QStringLiteral("LogsScreen.qml"),
       {{QStringLiteral("embedded"), true}}},
      {QStringLiteral("info"), QStringLiteral("About"), QStringLiteral("关于"), QStringLiteral("AboutScreen.qml"),
       {{QStringLiteral("embedded"), true}, {QStringLiteral("showUpdateCheck"), true}}},
  };
  return kEntries;
}

MainScreenModel::MainScreenModel(std::function<void()> initializeData, std::function<void()> disposeConnection,
                                 std::function<bool()> isEnglish, QObject* parent)
    : QObject(parent),
      initializeData_(std::move(initializeData)),
      disposeConnection_(std::move(disposeConnection)),
      isEnglish_(std::move(isEnglish)) {}

void MainScreenModel::open() {
  // After a former visit left index 3 current, this emits currentIndexChanged() and then
  // selected(0); on a new model only selected(0).
  select(0);
  if (initializeData_) initializeData_();
}

void MainScreenModel::close() {
  if (disposeConnection_) disposeConnection_();
}

void MainScreenModel::select(int index) {
  // Keeps currentIndex_ inside the table, which currentPage() and currentPageProperties() rely on
  // when they call at() without a check.
  if (index < 0 || index >= entries().size()) return;
  if (index != currentIndex_) {
    currentIndex_ = index;
    Q_EMIT currentIndexChanged();
  }
  Q_EMIT selected(index);
}

QVariantList MainScreenModel::entriesForView() const {
  // Asked anew on each call, so languageChanged() needs only to emit its signal.
  const bool english = !isEnglish_ || isEnglish_();
  QVariantList view;
  for (const Entry& entry : entries()) {
    view.append(QVariantMap{{QStringLiteral("icon"), entry.icon},
                            {QStringLiteral("label"), english ? entry.english : entry.chinese},
                            {QStringLiteral("page"), entry.page},
                            {QStringLiteral("properties"), entry.properties}});
  }
  return view;
}

}  // namespace zelvane::client
