// The client's folders follow the XDG base directories, and HOME when those are not set.

#include <QtTest>

#include "services/platform/linux/xdg_storage_locations.h"

namespace zelvane::client {

// Checks the two paths XdgStorageLocations reports under a fixed environment, one data row per
// case. The environment is arranged first and the object built afterwards, so the expected values
// hold whether the variables are read at construction or in the getters.
class XdgStorageLocationsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void folders_data();
  void folders();
};

void XdgStorageLocationsTest::folders_data() {
  QTest::addColumn<bool>("xdgSet");
  QTest::addColumn<QString>("support");
  QTest::addColumn<QString>("legacy");
  QTest::newRow("XDG folders") << true << QStringLiteral("/x/data/com.zelvane/zelvane_client")
                               << QStringLiteral("/x/config/Zelvane/Zelvane Client/shared_preferences.json");
  QTest::newRow("HOME only") << false << QStringLiteral("/h/.local/share/com.zelvane/zelvane_client")
                             << QStringLiteral("/h/.config/Zelvane/Zelvane Client/shared_preferences.json");
}

void XdgStorageLocationsTest::folders() {
  QFETCH(bool, xdgSet);
  QFETCH(QString, support);
  QFETCH(QString, legacy);
  // HOME is set for both rows, so the first row also shows that the XDG variables win over it:
  // /x/data is expected, not /h/.local/share.
  qputenv("HOME", "/h");
  if (xdgSet) {
    qputenv("XDG_DATA_HOME", "/x/data");
    qputenv("XDG_CONFIG_HOME", "/x/config");
  } else {
    // The first row left these set in the process.
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
  }
  const XdgStorageLocations locations;
  QCOMPARE(locations.applicationSupportFolder(), support);
  QCOMPARE(locations.legacyPreferencesFile(), legacy);
}

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::XdgStorageLocationsTest)
#include "xdg_storage_locations_test.moc"
