// The scriptable fake backend itself: routes answer as set, unknown ones as the backend's router
// does, requests are recorded whole, and the event channel carries text both ways.

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include "support/fake_backend.h"

using zelvane::client::testing::FakeBackend;

// Each test starts its own backend on the local machine, so no answers or recorded requests carry
// over between rows. The tests talk to it with Qt's own network classes and not with the
// transport, so a failure here points to the fake.
class FakeBackendTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void routesAnswerAsSetAndTheRestAsTheRouter_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // The expected body ends in a newline because the JSON answer is sent as compact text followed
    // by one.
    QTest::newRow("set") << QByteArray("POST") << QByteArray("/api/login") << 200 << QByteArray("{\"success\":true}\n");
    // The path is known but set for POST, so GET gives 405, while a path without any answer gives
    // 404.
    QTest::newRow("other method") << QByteArray("GET") << QByteArray("/api/login") << 405 << QByteArray();
    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/api/nothing") << 404 << QByteArray();
  }
  void routesAnswerAsSetAndTheRestAsTheRouter() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, QJsonObject{{"success", true}}));

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(backend.httpPort()) + QString::fromUtf8(path)));
    request.setRawHeader("Content-Type", "application/json");
    // A custom request can carry a body with GET too, so the checks on the recorded body below
    // hold for each row.
    QNetworkReply* reply = network.sendCustomRequest(request, method, QByteArray("{\"a\":1}"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reply->readAll(), body);
    // The request is recorded even when the answer is 404 or 405.
    QCOMPARE(backend.requests().size(), 1);
    QCOMPARE(backend.requests()[0].method, method);
    QCOMPARE(backend.requests()[0].path, path);
    QCOMPARE(backend.requests()[0].header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(backend.requests()[0].body, QByteArray("{\"a\":1}"));
    delete reply;
  }

  void eventChannelCarriesTextBothWaysAndComesBackOnItsPort() {
    FakeBackend backend;
    QVERIFY(backend.start());
    QWebSocket client;
    QSignalSpy texts(&client, &QWebSocket::textMessageReceived);
    client.open(QUrl(backend.eventUrl()));
    QTRY_COMPARE(backend.eventClientCount(), 1);
    backend.sendEvent("ping_start");
    QTRY_COMPARE(texts.size(), 1);
    // QJsonObject keeps its keys sorted, which puts "data" before "event". An event sent without
    // data carries null.
    QCOMPARE(texts[0][0].toString(), QStringLiteral("{\"data\":null,\"event\":\"ping_start\"}"));
    client.sendTextMessage("{\"type\":\"ping\"}");
    QTRY_COMPARE(backend.receivedMessages(), QStringList{"{\"type\":\"ping\"}"});

    // The port is read while the channel is still up, so that the restart can ask for the same
    // one.
    const quint16 port = backend.eventPort();
    backend.stopEvents();
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(backend.startEvents(port));
    client.open(QUrl(backend.eventUrl()));
    QTRY_COMPARE(backend.eventClientCount(), 1);
    // This counts connections over the backend's whole life, across the stop, whereas the client
    // count above covers those open now.
    QCOMPARE(backend.eventConnectionsSeen(), 2);
  }
};

QTEST_GUILESS_MAIN(FakeBackendTest)
#include "fake_backend_test.moc"
