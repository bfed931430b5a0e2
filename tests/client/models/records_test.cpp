// The records the UI reads from the backend: real answers and events (fixtures written by the
// backend's own encoders, both spellings of a server's address), then odd and missing values.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "models/connection_status.h"
#include "models/interface_info.h"
#include "models/server.h"
#include "models/traffic_stats.h"
#include "models/user_info.h"

namespace zelvane::client {
namespace {

// The record tests turn JSON into a record with fromJson and compare it with an expected one,
// mostly through toJson so that a mismatch in a written field shows. Rows take their JSON either
// from a nested object in a fixture file or from inline text with missing, mistyped or oddly spelt
// values. Traffic, interface and user records are also written and read again, to prove that
// nothing is lost on the way. kNow is handed in as the current time, so a row without a usable
// timestamp has a fixed expected result.
constexpr qint64 kNow = 1'700'000'000;

// The object at `path` ("data/servers/1") inside a fixture file.
QJsonObject fixture(const QString& file, const QString& path) {
  // The macro is a string literal joined to the slash at compile time. A file that can't be opened
  // ends the whole test program.
  QFile input(QStringLiteral(ZELVANE_RECORD_FIXTURES "/") + file);
  if (!input.open(QIODevice::ReadOnly)) qFatal("cannot read fixture %s", qPrintable(file));
  QJsonValue value = QJsonDocument::fromJson(input.readAll()).object();
  // For "serverlist/1", the first step is no number and is looked up as a key; the second is one
  // and indexes the array. A step that leads nowhere gives an undefined value, so the result is an
  // empty object. A key made only of digits can't be reached this way.
  for (const QString& step : path.split(u'/', Qt::SkipEmptyParts)) {
    bool index = false;
    const int position = step.toInt(&index);
    value = index ? value.toArray().at(position) : value.toObject().value(step);
  }
  return value.toObject();
}

// Malformed text gives an empty object without any error, so a typo in a row behaves like "{}".
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Arguments follow the field order of Server. Port and ping are neighbouring ints, so swapping
// them still compiles.
Server server(QString id, QString name, QString nameEn, QString address, int port, int ping, bool isAuto,
              QString status, bool isDefault) {
  return Server{id, name, nameEn, address, port, ping, isAuto, status, isDefault};
}

}  // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row.
class RecordsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Server compares by id alone, so the rows compare the whole record through toJson().
  void serverFromTheBackend_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Server>("expected");
    // Shared by two rows: the list and the connect answer must give the same record for this
    // server.
    const Server measured = server("1", "北京一", "Beijing 1", "gw1.example.net", 4433, 23, true, "online", false);
    QTest::newRow("server list, measured") << "servers_answer.json" << "data/0" << measured;
    QTest::newRow("server list, not measured") << "servers_answer.json" << "data/1"
        << server("2", "上海", "", "198.51.100.7", 8000, 0, false, "unknown", false);
    QTest::newRow("servers event, default") << "servers_event.json" << "data/1"
        << server("2", "上海", "", "198.51.100.7", 8000, 0, false, "unknown", true);
    QTest::newRow("connect answer") << "connect_answer.json" << "data/server" << measured;
    // Here ping is 0 and status is empty, while the document rows below expect -1 and
    // "disconnected", so reading must keep these apart.
    QTest::newRow("status answer, identity only") << "status_answer.json" << "data/server"
        << server("1", "北京一", "Beijing 1", "gw1.example.net", 4433, 0, false, "", false);
    QTest::newRow("server-list document, camel case") << "serverlist_document.json" << "serverlist/0"
        << server("1", "北京一", "Beijing 1", "gw1.example.net", 4433, -1, true, "disconnected", false);
    QTest::newRow("server-list document, port 0") << "serverlist_document.json" << "serverlist/1"
        << server("2", "上海", "", "198.51.100.7", 0, -1, false, "disconnected", false);
  }
  void serverFromTheBackend() {
    QFETCH(QString, file);
    QFETCH(QString, path);
    QFETCH(Server, expected);
    const QJsonObject json = fixture(file, path);
    // A wrong path would give an empty object, which reads as a default Server; this reports the
    // real cause.
    QVERIFY(!json.isEmpty());
    QCOMPARE(Server::fromJson(json).toJson(), expected.toJson());
  }

  void serverReadsOddValuesLeniently_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Server>("expected");
    // Starts from a default Server and applies the change, so a row names only the fields that are
    // set and the others must keep their defaults.
    const auto with = [](auto change) {
      Server value;
      change(value);
      return value;
    };
    QTest::newRow("nothing") << QByteArray("{}") << Server{};
    QTest::newRow("port as text, automatic as \"1\", no ping")
        << QByteArray(R"({"server_port":"8443","isauto":"1"})") << with([](Server& s) {
             s.serverPort = 8443;
             s.isAuto = true;
           });
    // An integer other than 1 still switches the flag on, and unreadable text leaves ping at its
    // default.
    QTest::newRow("ping not a number, automatic as 2")
        << QByteArray(R"({"ping":"abc","isauto":2})") << with([](Server& s) { s.isAuto = true; });
    // Upper-case TRUE is accepted, but "yes" is not a recognised word and leaves isDefault alone.
    QTest::newRow("flags as text") << QByteArray(R"({"isauto":"TRUE","isdefault":"yes"})")
                                   << with([](Server& s) { s.isAuto = true; });
    QTest::newRow("flags not integers") << QByteArray(R"({"isauto":0.5,"isdefault":[1]})") << Server{};
    // The fraction is refused rather than cut to 4433, and 99999999999 exceeds the int limit of
    // 2147483647, so it falls back to the default instead of wrapping.
    QTest::newRow("fraction and out-of-range port") << QByteArray(R"({"server_port":4433.7,"ping":99999999999})")
        << Server{};
    QTest::newRow("blanks around a number") << QByteArray(R"({"ping":" 15 "})") << with([](Server& s) { s.ping = 15; });
    QTest::newRow("nulls take defaults")
        << QByteArray(R"({"id":null,"name":null,"server_port":null,"status":null,"isauto":null})") << Server{};
    // A number is usable as text, so 5 becomes "5"; an object is not, so name keeps its default.
    QTest::newRow("number id, object name")
        << QByteArray(R"({"id":5,"name":{"a":1}})") << with([](Server& s) { s.id = QStringLiteral("5"); });
    QTest::newRow("snake case wins over camel case")
        << QByteArray(R"({"server_name":"a","serverName":"b","server_port":1,"serverPort":2})") << with([](Server& s) {
             s.serverName = QStringLiteral("a");
             s.serverPort = 1;
           });
    // A null counts as absent, so the camel case key is read even though the snake case one
    // exists.
    QTest::newRow("null snake case falls back")
        << QByteArray(R"({"server_name":null,"serverName":"b","serverPort":"2"})") << with([](Server& s) {
             s.serverName = QStringLiteral("b");
             s.serverPort = 2;
           });
  }
  void serverReadsOddValuesLeniently() {
    QFETCH(QByteArray, json);
    QFETCH(Server, expected);
    QCOMPARE(Server::fromJson(QJsonDocument::fromJson(json).object()).toJson(), expected.toJson());
  }

  // Only snake case keys are written, though both spellings are read. QJsonObject returns its keys
  // sorted, so the expected list is alphabetical. Port 1 and ping 2 differ so that a mix-up
  // between them would show.
  void serverWritesItsNineKeysAndReadsThemBack() {
    const Server written = server("9", "n", "N", "h", 1, 2, true, "online", true);
    const QJsonObject json = written.toJson();
    QCOMPARE(json.keys(), (QStringList{"id", "isauto", "isdefault", "name", "name_en", "ping", "server_name",
                                       "server_port", "status"}));
    QCOMPARE(Server::fromJson(json).toJson(), json);
  }

  // An empty English name falls back to the plain name, and Chinese ignores the English name even
  // when there is one.
  void serverDisplayName_data() {
    QTest::addColumn<QString>("nameEn");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("English") << "Beijing" << "en" << "Beijing";
    QTest::newRow("English without an English name") << "" << "en" << "北京";
    QTest::newRow("Chinese") << "Beijing" << "zh" << "北京";
  }
  void serverDisplayName() {
    QFETCH(QString, nameEn);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    Server value;
    value.name = QStringLiteral("北京");
    value.nameEn = nameEn;
    QCOMPARE(value.getDisplayNameByLocale(language), shown);
  }

  void serversAreTheSameByIdAlone() {
    const Server a = server("1", "a", "", "h", 1, 10, true, "online", false);
    const Server b = server("1", "b", "", "g", 2, 99, false, "offline", true);
    QVERIFY(a == b);
    // Equal values must hash alike, or a QHash or QSet could hold the same server twice.
    QCOMPARE(qHash(a), qHash(b));
    QVERIFY(!(a == server("2", "a", "", "h", 1, 10, true, "online", false)));
  }

  void traffic_data() {
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<TrafficStats>("expected");
    QTest::newRow("traffic event") << fixture("traffic_event.json", "data")
        << TrafficStats{2048, 65536, 1048576, 73400320, 1797669822};
    // Figures are cut towards zero, so 1.9 gives 1 and -2.5 gives -2, not -3. Whole numbers in
    // text are read, the missing total is 0 and the missing timestamp becomes kNow.
    QTest::newRow("real numbers cut, no timestamp")
        << parse(R"({"upload_speed":1.9,"download_speed":-2.5,"total_upload":"300"})")
        << TrafficStats{1, -2, 300, 0, kNow};
    // Fractional text, a boolean and an array all read as 0. Unlike a figure, a timestamp of 1.5
    // is not cut to 1 but replaced by kNow.
    QTest::newRow("unreadable figures and timestamp")
        << parse(R"({"upload_speed":"1.5","download_speed":true,"total_download":[],"timestamp":1.5})")
        << TrafficStats::empty(kNow);
    QTest::newRow("timestamp as text") << parse(R"({"timestamp":"1600000000"})")
        << TrafficStats{0, 0, 0, 0, 1600000000};
  }
  void traffic() {
    QFETCH(QJsonObject, json);
    QFETCH(TrafficStats, expected);
    const TrafficStats read = TrafficStats::fromJson(json, kNow);
    // The JSON comparison shows the values when it fails; the next line checks the record's own
    // operator as well.
    QCOMPARE(read.toJson(), expected.toJson());
    QVERIFY(read == expected);
    // Passing 0 as the current time exposes a timestamp that was not written: it would come back
    // as 0.
    QCOMPARE(TrafficStats::fromJson(read.toJson(), 0).toJson(), read.toJson());
  }

  void interfaceInfo_data() {
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<InterfaceInfo>("expected");
    QTest::addColumn<bool>("valid");
    // The backend sends no timestamp, and extra keys (index, LUID) that the record leaves out.
    QTest::newRow("connect answer") << fixture("connect_answer.json", "data/interface_info")
        << InterfaceInfo{QStringLiteral("zelvane0"), QStringLiteral("192.0.2.20"), QStringLiteral("198.18.0.2"), kNow}
        << true;
    // One known address is enough for a valid record, and a timestamp given as text is read as a
    // number.
    QTest::newRow("only the tunnel address, trimmed") << parse(R"({"tun_ip":" 198.18.0.2 ","timestamp":"5"})")
        << InterfaceInfo{{}, {}, QStringLiteral("198.18.0.2"), 5} << true;
    // "unknown" is kept as text after trimming but counts for validity like an empty value, so
    // three such fields make the record invalid.
    QTest::newRow("all unknown or empty")
        << parse(R"({"interface_name":"unknown","local_ip":"  ","tun_ip":" unknown "})")
        << InterfaceInfo{QStringLiteral("unknown"), {}, QStringLiteral("unknown"), kNow} << false;
    QTest::newRow("nothing") << QJsonObject() << InterfaceInfo::empty(kNow) << false;
  }
  void interfaceInfo() {
    QFETCH(QJsonObject, json);
    QFETCH(InterfaceInfo, expected);
    QFETCH(bool, valid);
    const InterfaceInfo read = InterfaceInfo::fromJson(json, kNow);
    QCOMPARE(read.toJson(), expected.toJson());
    QVERIFY(read == expected);
    QCOMPARE(read.isValid(), valid);
    QCOMPARE(InterfaceInfo::fromJson(read.toJson(), 0).toJson(), read.toJson());
  }

  void userInfo_data() {
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<UserInfo>("expected");
    QTest::newRow("trimmed") << parse(R"({"displayName":" Li Wei ","department":"IT ","position":" Lead"})")
        << UserInfo{"Li Wei", "IT", "Lead"};
    QTest::newRow("name when there is no display name") << parse(R"({"name":"Wang","department":null})")
        << UserInfo{"Wang", "", ""};
    // Blankness is judged after trimming, so two spaces give way to name just as a missing display
    // name does.
    QTest::newRow("name when the display name is blank") << parse(R"({"displayName":"  ","name":"Wang"})")
        << UserInfo{"Wang", "", ""};
    QTest::newRow("nothing") << QJsonObject() << UserInfo{};
  }
  void userInfo() {
    QFETCH(QJsonObject, json);
    QFETCH(UserInfo, expected);
    const UserInfo read = UserInfo::fromJson(json);
    QVERIFY(read == expected);
    // Reading back must give the trimmed values again, so the name has to be written under a key
    // that fromJson reads.
    QCOMPARE(UserInfo::fromJson(read.toJson()).toJson(), expected.toJson());
  }

  void connectionStatusNames() {
    // The order is that of the enum's numeric values, because the loop casts the index to a
    // status. Reordering the enum breaks this test, and a new status needs its name added here to
    // be covered.
    const QStringList names{"disconnected", "connecting", "connected", "disconnecting", "error"};
    for (int i = 0; i < names.size(); ++i) {
      const auto status = static_cast<ConnectionStatus>(i);
      QCOMPARE(connectionStatusName(status), names[i]);
      QCOMPARE(connectionStatusFromName(names[i]), std::optional(status));
    }
    // An unrecognised name gives no value rather than some default status, and matching is
    // case-sensitive.
    QCOMPARE(connectionStatusFromName(u"unknown"), std::nullopt);
    QCOMPARE(connectionStatusFromName(u"Connected"), std::nullopt);
  }
};

}  // namespace zelvane::client

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(zelvane::client::RecordsTest)
#include "records_test.moc"
