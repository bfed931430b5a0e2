// The login sidebar on the stand-alone logs and about routes: which route each entry leaves the
// navigator on, from a route opened over the login screen and from one opened in its place.

#include <QtTest>

#include "core/app_navigator.h"
#include "services/screens/login/login_sidebar_routes.h"

namespace zelvane::client {

class LoginSidebarRoutesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void anEntryLeavesTheNavigatorOn_data() {
    QTest::addColumn<QStringList>("opened");  // routes pushed after "/"; empty: "/" replaced by the last
    QTest::addColumn<QString>("replacedBy");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("changes");
    const QStringList none;
    QTest::newRow("Login over the login screen: back to it") << QStringList{"/logs"} << QString() << -1 << "/" << 1 << 1;
    QTest::newRow("Login as the only route: login in its place") << none << "/about" << -1 << "/" << 1 << 1;
    QTest::newRow("About from logs: takes its place") << QStringList{"/logs"} << QString() << 5 << "/about" << 2 << 1;
    QTest::newRow("Logs from about, only route") << none << "/about" << 4 << "/logs" << 1 << 1;
    QTest::newRow("Logs on logs: nothing") << QStringList{"/logs"} << QString() << 4 << "/logs" << 2 << 0;
    QTest::newRow("About on about: nothing") << none << "/about" << 5 << "/about" << 1 << 0;
    QTest::newRow("an entry the sidebar has not: nothing") << QStringList{"/logs"} << QString() << 0 << "/logs" << 2 << 0;
  }
  void anEntryLeavesTheNavigatorOn() {
    QFETCH(QStringList, opened);
    QFETCH(QString, replacedBy);
    QFETCH(int, entry);
    QFETCH(QString, route);
    QFETCH(int, depth);
    QFETCH(int, changes);
    AppNavigator navigator;
    for (const QString& pushed : opened) QVERIFY(navigator.push(pushed));
    if (!replacedBy.isEmpty()) QVERIFY(navigator.replace(replacedBy));
    QSignalSpy changed(&navigator, &AppNavigator::currentRouteChanged);
    LoginSidebarRoutes(navigator).choose(entry);
    QCOMPARE(navigator.currentRoute(), route);
    QCOMPARE(navigator.depth(), depth);
    QCOMPARE(changed.size(), changes);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::LoginSidebarRoutesTest)
#include "login_sidebar_routes_test.moc"
