// The cloud transport against a local TLS server whose certificate the test makes with openssl:
// trust through the extra CA only, no plain http, the size cap on announced and streamed bodies,
// the time limit, and when `done` runs.

#include <memory>
#include <optional>

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/qt_clock.h"
#include "services/cloud/qt_cloud_http_client.h"

using namespace zelvane::client;
using namespace std::chrono_literals;
using Failure = CloudResponse::Failure;

namespace {

// Runs the tool with `dir` as its working directory, so the bare file names in the arguments land
// there. True takes all three checks: it finished in time, did not crash, and exited with 0. A
// program that cannot start gives false as well.
bool openssl(const QString& dir, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(dir);
  process.start(QStringLiteral("openssl"), arguments);
  return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file that cannot be opened reads as empty, so the failure shows only when the bytes are
// parsed: initTestCase catches it for the key as a null QSslKey.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An HTTPS server on 127.0.0.1 that answers each request as `mode` says and keeps what it got.
class TestServer : public QObject {
 public:
  enum class Mode { Answer, Redirect, AnnouncedOversize, ChunkedOversize, Silent };

  TestServer(const QSslConfiguration& tls) {
    server_.setSslConfiguration(tls);
    // QSslServer queues a socket only after its TLS handshake, so a client that refuses the
    // certificate never reaches onData. The loop empties the queue, since several connections may
    // be waiting by the time the slot runs.
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    // With no port given the system picks a free one, which url() reads back; a fixed port could
    // clash with another run.
    server_.listen(QHostAddress::LocalHost);
  }
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
  }

  // Read when a request is complete, not when the connection opens, so it must be set before the
  // request is sent, as get() does.
  Mode mode = Mode::Answer;
  QList<QByteArray> requests;  // head and body of each complete request

 private:
  // TCP may deliver a request in pieces, so bytes gather per socket until the blank line, and then
  // until the announced body is there. A request without Content-Length, such as a plain GET,
  // counts as having no body. For the body {"domain":"acme"} the buffer must hold headEnd + 4 + 17
  // bytes.
  void onData(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
      // 15 is the length of "content-length:". Splitting at '\n' leaves a '\r' on the line, which
      // trimmed() takes off before the number is parsed.
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    if (buffer.size() < headEnd + 4 + length) return;
    requests.append(buffer.left(headEnd + 4 + length));
    // `buffer` refers into this hash and is dead after the removal, so the request is copied out
    // first. The next request on the same connection starts with an empty buffer.
    buffers_.remove(socket);
    switch (mode) {
      case Mode::Answer:
        socket->write("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
        break;
      case Mode::Redirect:
        socket->write("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/elsewhere\r\nContent-Length: 0\r\n\r\n");
        break;
      case Mode::AnnouncedOversize:
        // Only 100 of the 5000 announced bytes follow, fewer than the test's cap of 1000, so
        // TooLarge can come only from the announced length.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n");
        socket->write(QByteArray(100, 'x'));
        break;
      case Mode::ChunkedOversize:
        socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Chunk sizes are hexadecimal: 200 is 512 bytes, eight of them 4096. A cap of 1000 is
        // passed within the second chunk, at 1024. No closing zero chunk is sent, so the body
        // never ends by itself and the client has to count what arrives.
        for (int i = 0; i < 8; ++i) socket->write("200\r\n" + QByteArray(0x200, 'x') + "\r\n");
        break;
      // The request is kept but not answered and the connection stays open, which leaves the
      // client's own time limit as the way out.
      case Mode::Silent:
        break;
    }
  }

  QSslServer server_;
  QHash<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace

// The certificates are made once in initTestCase and shared; servers and clients are built anew in
// each test, so no open connection passes from one test to the next.
class QtCloudHttpClientTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QSslConfiguration serverTls_;
  QList<QSslCertificate> ca_;
  QtClock clock_;

  // Sends and waits for the one outcome; checks it does not arrive inside send.
  std::optional<CloudResponse> exchange(QtCloudHttpClient& client, const CloudRequest& request) {
    QObject context;
    std::optional<CloudResponse> response;
    // Counted rather than flagged, so that a second call of `done` is noticed too. An empty result
    // from exchange means a broken calling rule or no answer within 10 seconds; a failed request
    // still gives a response.
    int calls = 0;
    client.send(request, &context, [&](CloudResponse r) {
      ++calls;
      response = std::move(r);
    });
    if (calls != 0) return std::nullopt;
    if (!QTest::qWaitFor([&] { return calls > 0; }, 10'000)) return std::nullopt;
    // One more pass of the event loop gives a wrongly repeated call the chance to show before the
    // count is compared with 1.
    QCoreApplication::processEvents();
    return calls == 1 ? response : std::nullopt;
  }

  // A GET of `path` from a server answering as `mode`, through a client that trusts the test CA.
  std::optional<CloudResponse> get(TestServer& server, TestServer::Mode mode, const QString& path,
                                   std::chrono::milliseconds timeout = 15s, qint64 maxBodyBytes = 4 * 1024 * 1024) {
    server.mode = mode;
    QtCloudHttpClient client(clock_, ca_);
    CloudRequest request;
    request.url = server.url(path);
    request.timeout = timeout;
    request.maxBodyBytes = maxBodyBytes;
    return exchange(client, request);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const QString dir = dir_.path();
    // Without -nodes openssl would ask for a passphrase and the test would hang until the wait
    // runs out. CA:TRUE and keyCertSign are what let this certificate sign the server's.
    QVERIFY(openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                          "ca-key.pem", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Zelvane Test CA", "-addext",
                          "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}));
    QVERIFY(openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                          "server-key.pem", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}));
    QFile extensions(dir_.filePath("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    QVERIFY(openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-set_serial", "2",
                          "-days", "2", "-extfile", "server.ext", "-out", "server.pem"}));

    ca_ = QSslCertificate::fromPath(dir_.filePath("ca.pem"));
    QCOMPARE(ca_.size(), 1);
    serverTls_ = QSslConfiguration::defaultConfiguration();
    serverTls_.setLocalCertificate(QSslCertificate(readFile(dir_.filePath("server.pem"))));
    serverTls_.setPrivateKey(QSslKey(readFile(dir_.filePath("server-key.pem")), QSsl::Ec));
    QVERIFY(!serverTls_.privateKey().isNull());
    // The server asks the client for no certificate; this setting does not touch how the client
    // checks the server.
    serverTls_.setPeerVerifyMode(QSslSocket::VerifyNone);
  }

  void trustedThroughTheExtraCa() {
    TestServer server(serverTls_);
    QtCloudHttpClient client(clock_, ca_);
    CloudRequest request;
    request.method = CloudRequest::Method::Post;
    request.url = server.url("/primary/lookup");
    request.body = "{\"domain\":\"acme\"}";
    request.headers = {{"Content-Type", "application/json"}, {"X-Auth-AppId", "mobile_windows"}};
    const auto response = exchange(client, request);
    QVERIFY(response);
    QCOMPARE(response->failure, Failure::None);
    QCOMPARE(response->status, 201);
    QCOMPARE(response->body, QByteArray("{\"ok\":true}"));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(server.requests[0].startsWith("POST /primary/lookup HTTP/1.1\r\n"));
    QVERIFY(server.requests[0].contains("\r\nX-Auth-AppId: mobile_windows\r\n"));
    QVERIFY(server.requests[0].endsWith("\r\n\r\n{\"domain\":\"acme\"}"));
  }

  void untrustedCertificateIsANetworkFailure() {
    TestServer server(serverTls_);
    // Built without `ca_`, the one difference from the trusted case. The empty request list below
    // shows that the handshake failed before any of the request went out.
    QtCloudHttpClient client(clock_);
    CloudRequest request;
    request.url = server.url("/x");
    const auto response = exchange(client, request);
    QVERIFY(response);
    QCOMPARE(response->failure, Failure::Network);
    QVERIFY(!response->errorText.isEmpty());
    QVERIFY(server.requests.isEmpty());
  }

  void plainHttpIsNeverSent() {
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    QtCloudHttpClient client(clock_, ca_);
    CloudRequest request;
    request.method = CloudRequest::Method::Post;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/primary/lookup").arg(plain.serverPort()));
    request.body = "secret";
    const auto response = exchange(client, request);
    QVERIFY(response);
    QCOMPARE(response->failure, Failure::InsecureUrl);
    QVERIFY(!plain.hasPendingConnections());
    // Polls the listening socket once, without waiting, for a connection the event loop has not
    // picked up yet; hasPendingConnections sees just those already accepted.
    QVERIFY(!plain.waitForNewConnection(0));
  }

  // A redirect is handed back as it is; nothing follows it to a plain-http URL.
  void redirectIsNotFollowed() {
    TestServer server(serverTls_);
    const auto response = get(server, TestServer::Mode::Redirect, "/moved");
    QVERIFY(response);
    QCOMPARE(response->failure, Failure::None);
    QCOMPARE(response->status, 302);
    QCOMPARE(server.requests.size(), 1);
  }

  void oversizeAnswers_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("announced") << int(TestServer::Mode::AnnouncedOversize);
    QTest::newRow("chunked") << int(TestServer::Mode::ChunkedOversize);
  }
  void oversizeAnswers() {
    QFETCH(int, mode);
    TestServer server(serverTls_);
    // The cap of 1000 lies above the 100 bytes sent in the announced case and below the 4096 of
    // the chunked one. The body must come back empty, so a part already received is not passed off
    // as the answer.
    const auto response = get(server, TestServer::Mode(mode), "/logo", 15s, 1000);
    QVERIFY(response);
    QCOMPARE(response->failure, Failure::TooLarge);
    QVERIFY(response->body.isEmpty());
  }

  void silentServerTimesOut() {
    TestServer server(serverTls_);
    const auto response = get(server, TestServer::Mode::Silent, "/slow", 300ms);
    QVERIFY(response);
    QCOMPARE(response->failure, Failure::Timeout);
    // One complete request arrived, so the 300 ms ran out while waiting for the answer and not
    // while connecting.
    QCOMPARE(server.requests.size(), 1);
  }

  void goneContextIsNotCalled() {
    TestServer server(serverTls_);
    QtCloudHttpClient client(clock_, ca_);
    CloudRequest request;
    request.url = server.url("/a");
    bool called = false;
    {
      // The context dies before the event loop runs again, so the first answer can only arrive
      // after it is gone.
      QObject context;
      client.send(request, &context, [&](CloudResponse) { called = true; });
    }
    // A second request through the same client, answered after the first would have been.
    const auto response = exchange(client, request);
    QVERIFY(response);
    QCOMPARE(response->failure, Failure::None);
    QVERIFY(!called);
  }
};

QTEST_GUILESS_MAIN(QtCloudHttpClientTest)
#include "qt_cloud_http_client_test.moc"
