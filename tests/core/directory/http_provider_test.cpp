/*
 * Runs HTTPProvider against a real server on the loopback address and checks the list it returns,
 * the requests that arrived and the texts of its errors. A case hands TestServer a canned Reply,
 * calls Fetch with the server's URL, and compares the result with the fixed document or an
 * expected message. For HTTPS, SelfSigned makes a certificate in memory, and DefaultTrustFile can
 * make OpenSSL trust it for a while. The server answers from its own thread and shares the request
 * log and the stop flag with the test under one mutex. Its destructor ends that thread, so a
 * server must outlive the fetches made from it.
 */
#include "directory/http_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/file_logger.h"
#include "support/test_support.h"

namespace zelvane::directory {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The cases expect a body of exactly 8,388,608 bytes to be accepted and one byte more to be
// refused, so this has to equal the provider's own limit.
constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;
// Expected before failures to get an answer at all: bad URL, refused connection, TLS or timeout.
// Bad statuses, bodies and lists have texts of their own.
constexpr const char* kFetchFailed = "failed to fetch server list: ";

// Three gateways, not in id order; the first has port 0, the last none.
const std::string kDocument = R"({"version": "2024.06", "serverlist": [
  {"id": 17, "isauto": true, "name": "Praha", "name_en": "Prague", "serverName": "gw17.example.net", "serverPort": 0},
  {"id": 3, "isauto": false, "name": "Brno", "name_en": "Brno", "serverName": "192.0.2.3", "serverPort": 9443},
  {"id": 5, "name": "Ostrava", "serverName": "gw5.example.net", "extra": [1, 2]}]})";

// A failed ASSERT here leaves only this helper, not the calling test, which goes on with its next
// statement. The numeric ids of the document are expected back as strings.
void ExpectTheDocumentsServers(const common::Result<std::vector<Server>>& result) {
  ASSERT_TRUE(result.Ok()) << result.GetError().Text();
  const std::vector<Server>& servers = *result;
  // Must stop the helper on a mismatch, since the fixed indexes below would otherwise read past
  // the end.
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].id, "17");
  EXPECT_TRUE(servers[0].is_auto);
  EXPECT_EQ(servers[0].name, "Praha");
  EXPECT_EQ(servers[0].name_en, "Prague");
  EXPECT_EQ(servers[0].server_name, "gw17.example.net");
  // The document says port 0 here and gives no port for the third server; both must come out as
  // the default 8000.
  EXPECT_EQ(servers[0].server_port, 8000);
  EXPECT_EQ(servers[1].id, "3");
  EXPECT_FALSE(servers[1].is_auto);
  EXPECT_EQ(servers[1].server_name, "192.0.2.3");
  EXPECT_EQ(servers[1].server_port, 9443);
  EXPECT_EQ(servers[2].id, "5");
  EXPECT_EQ(servers[2].server_port, 8000);
  for (const Server& server : servers) {
    // The document has neither value, so these are what the provider fills in by itself.
    EXPECT_EQ(server.ping, 0);
    EXPECT_EQ(server.status, "unknown");
  }
}

// Throws instead of using ASSERT, which needs a function returning void, while the helpers below
// return values. GoogleTest reports the exception as a failure of the running test.
void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test setup failed: ") + what);
}

// A key and its self-signed certificate, in PEM.
struct Identity {
  std::string certificate;
  std::string key;
};

// Collects what `write` puts into a memory BIO. `write` must return 1 for success, as the
// PEM_write_bio functions do.
template <class Write>
std::string Pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  Require(bio && write(bio.get()) == 1, "PEM output");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text has to be copied before the BIO is freed
  // on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A day's certificate whose only name is `alt_name` ("IP:127.0.0.1", "DNS:host.test").
Identity SelfSigned(const std::string& alt_name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  Require(key && certificate, "key generation");
  X509* cert = certificate.get();
  // The version field counts from zero: 2 means X.509 version 3, the one that allows the
  // extensions added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting a minute in the past keeps the certificate from being not yet valid when it is used
  // at once.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(alt_name.c_str()), -1,
                             -1, 0);
  // Subject and issuer are the same name, and the certificate's own key signs it below, which
  // together make it self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  // Both pairs deduce to int and const char*, as the braced list needs one element type. CA:TRUE
  // lets the certificate act as its own issuer when it is put in the trust file.
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                   std::pair{NID_subject_alt_name, alt_name.c_str()}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "certificate extension");
    // X509_add_ext stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's length, hence the test for more than zero.
  Require(X509_sign(cert, key.get(), EVP_sha256()) > 0, "certificate signature");
  return {Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); }), Pem([&](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

// What the test server does with each connection.
struct Reply {
  // Cases fill this with designated initializers, which must follow the order of the fields; a
  // field left out keeps its default.
  unsigned status = 200;
  std::string body;
  bool chunked = false;
  bool silent = false;  // accepts, then neither handshakes nor reads nor answers until the server stops
};

// An HTTP server, or HTTPS with `identity`, on 127.0.0.1 and a port of its own, serving one connection
// at a time from a thread.
class TestServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is listening once it is constructed, so
  // a client may connect before the thread reaches accept.
  TestServer(Reply reply, const std::optional<Identity>& identity)
      : reply_(std::move(reply)), acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    if (identity) {
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain(net::buffer(identity->certificate));
      tls_->use_private_key(net::buffer(identity->key), ssl::context::pem);
    }
    // Started last, because Serve reads `tls_` and the acceptor without a lock and needs both
    // complete.
    thread_ = std::thread([this] { Serve(); });
  }

  // Stops the thread wherever it waits: the notification ends a silent reply's wait, the
  // connection ends a blocked accept.
  ~TestServer() {
    {
      // Setting the flag under the mutex keeps the silent wait from missing it between testing the
      // flag and going to sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    // A connection of our own ends the wait in accept.
    net::io_context ioc;
    tcp::socket wake(ioc);
    beast::error_code ignored;
    // The result does not matter: the thread may already have returned, as it does after a silent
    // reply, and then nobody needs waking.
    wake.connect(acceptor_.local_endpoint(), ignored);
    // Joined before the members go away, since the thread uses them until it returns.
    thread_.join();
  }

  std::string Url(const std::string& rest) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(Port()) + rest;
  }
  unsigned short Port() const { return acceptor_.local_endpoint().port(); }
  // "<Host header> <target>" of each request read, in order.
  std::vector<std::string> Requests() const {
    // Hands out a copy made under the lock, as the server thread may be adding to the list.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      tcp::socket socket(ioc_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      // The flag is tested after accept, so the destructor's wake-up connection is neither
      // answered nor recorded.
      if (ec || Stopping()) return;
      if (reply_.silent) {
        // The socket stays open during the wait, so the client sees neither data nor a close. It
        // closes on return, which also releases a client that is still waiting.
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
        return;
      }
      if (!tls_) {
        Answer(socket);
        continue;
      }
      ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
      // A client that rejects the certificate breaks the handshake; the connection is then dropped
      // without a recorded request, and the loop takes the next one.
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec) Answer(stream);
    }
  }

  // A template so that the plain socket and the TLS stream share one path for reading and
  // answering.
  template <class Stream>
  void Answer(Stream& stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::error_code ec;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    {
      // Recorded before the answer is written, so a client that has seen the response can count on
      // finding its request in Requests(). The lock is released before the write, which may block.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::string(request[http::field::host]) + " " + std::string(request.target()));
    }
    http::response<http::string_body> response;
    response.result(reply_.status);
    response.set(http::field::content_type, "application/json");
    response.body() = reply_.body;
    response.keep_alive(false);
    if (reply_.chunked) {
      // A chunked answer carries no Content-Length, so the client learns the size only while
      // reading; prepare_payload in the other branch declares it up front. The body limit is
      // tested both ways.
      response.chunked(true);
    } else {
      response.prepare_payload();
    }
    http::write(stream, response, ec);  // fails when the client gives up early, which some cases expect
  }

  // Takes `mutex_`, which is not recursive, so it must not be called with the lock held; the
  // silent wait reads the flag directly for that reason.
  bool Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  const Reply reply_;
  // Declared before the acceptor, which is built on it and must be destroyed first.
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  // Empty for plain HTTP; its presence also decides the scheme in Url().
  std::optional<ssl::context> tls_;
  // Guards `stopping_` and `requests_`; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Makes `path` OpenSSL's default file of trusted certificates for the scope.
class DefaultTrustFile {
 public:
  explicit DefaultTrustFile(const std::filesystem::path& path) {
    // The old value is copied into a string, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* previous = std::getenv(X509_get_default_cert_file_env())) previous_ = previous;
    ::setenv(X509_get_default_cert_file_env(), path.c_str(), 1);
  }
  ~DefaultTrustFile() {
    // A variable that was not set before is removed again, not left behind with an empty value.
    if (previous_) {
      ::setenv(X509_get_default_cert_file_env(), previous_->c_str(), 1);
    } else {
      ::unsetenv(X509_get_default_cert_file_env());
    }
  }
  // A copy would restore the variable a second time, possibly after another scope had changed it.
  DefaultTrustFile(const DefaultTrustFile&) = delete;
  DefaultTrustFile& operator=(const DefaultTrustFile&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A port on 127.0.0.1 that nothing listens on.
unsigned short ClosedPort() {
  // The system picks a free port, and the acceptor gives it up on return, so connecting there is
  // refused.
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

common::Result<std::vector<Server>> Fetch(const std::string& url, const common::LoggerPtr& log, bool skip_verify,
                                          std::chrono::milliseconds timeout = 5s) {
  HTTPProvider provider(url, timeout, skip_verify, log);
  return provider.GetServerList();
}

TEST(HTTPProviderTest, NamesItselfAfterItsUrl) {
  zelvane::testing::TempDir dir;
  const HTTPProvider provider("https://lists.example.net/v2", 5s, false,
                              zelvane::testing::FileLogger(dir / "provider.log"));
  EXPECT_EQ(provider.GetName(), "HTTP Provider");
  EXPECT_EQ(provider.GetDescription(), "HTTP server list provider (https://lists.example.net/v2)");
}

TEST(HTTPProviderTest, ReadsTheListInDocumentOrderSendsPathAndQueryAndLogsTheVersion) {
  zelvane::testing::TempDir dir;
  const auto log = zelvane::testing::FileLogger(dir / "provider.log");
  TestServer server({.body = kDocument}, std::nullopt);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  ExpectTheDocumentsServers(Fetch(server.Url("/lists/v2?client=linux&x=1"), log, false));
  // With no path the request must ask for "/". Next, a query without a path becomes "/?x=1", and
  // the fragment "#part" is not sent.
  ExpectTheDocumentsServers(Fetch(server.Url(""), log, false));
  ExpectTheDocumentsServers(Fetch(server.Url("?x=1#part"), log, false));
  EXPECT_THAT(server.Requests(),
              ElementsAre(host + " /lists/v2?client=linux&x=1", host + " /", host + " /?x=1"));

  // Flushes the log before the file is read; one line is expected for each of the three fetches.
  ASSERT_FALSE(log->Sync());
  const auto lines = zelvane::testing::ReadLines(dir / "provider.log");
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    const auto entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["level"], "INFO");
    EXPECT_EQ(entry["message"], "Parsed server list");
    EXPECT_EQ(entry["module"], "http-provider");
    EXPECT_EQ(entry["version"], "2024.06");
    EXPECT_EQ(entry["count"], 3);
  }
}

TEST(HTTPProviderTest, ChecksTheCertificateUnlessToldNotTo) {
  zelvane::testing::TempDir dir;
  const auto log = zelvane::testing::FileLogger(dir / "provider.log");
  const Identity for_address = SelfSigned("IP:127.0.0.1");
  const Identity for_other_host = SelfSigned("DNS:elsewhere.test");
  struct Case {
    const char* name;
    const Identity* identity;
    bool trusted;  // the certificate is in OpenSSL's default trust file
    bool skip_verify;
    bool accepted;
  };
  // The first and third cases use the same certificate and differ only in the trust file. The
  // fourth shows that trust is not enough when the name does not match the address.
  const std::vector<Case> cases = {
      {"self-signed, verification on", &for_address, false, false, false},
      {"self-signed, verification off", &for_address, false, true, true},
      {"trusted, names the address", &for_address, true, false, true},
      {"trusted, names another host", &for_other_host, true, false, false},
      {"names another host, verification off", &for_other_host, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the server, so the variable is restored after the server's thread has ended.
    std::optional<DefaultTrustFile> trust;
    if (c.trusted) {
      zelvane::testing::WriteFile(dir / "trusted.pem", c.identity->certificate);
      trust.emplace(dir / "trusted.pem");
    }
    TestServer server({.body = kDocument}, *c.identity);
    const auto servers = Fetch(server.Url("/list"), log, c.skip_verify);
    if (c.accepted) {
      ExpectTheDocumentsServers(servers);
      EXPECT_EQ(server.Requests().size(), 1u);
    } else {
      ASSERT_FALSE(servers.Ok());
      EXPECT_THAT(servers.GetError().Text(), StartsWith(kFetchFailed));
      EXPECT_THAT(servers.GetError().Text(), HasSubstr("certificate verify failed"));
      // Verification has to fail before the request is sent, so the path and query never reach an
      // unverified server.
      EXPECT_THAT(server.Requests(), IsEmpty());
    }
  }
}

TEST(HTTPProviderTest, ReportsBadAnswersOverHttpAndHttps) {
  zelvane::testing::TempDir dir;
  const auto log = zelvane::testing::FileLogger(dir / "provider.log");
  const Identity identity = SelfSigned("IP:127.0.0.1");
  // Trailing spaces are valid JSON whitespace, so the padded document still yields its three
  // servers.
  const std::string at_limit = kDocument + std::string(kBodyLimit - kDocument.size(), ' ');
  // Spaces alone are not JSON, so getting the limit's message and not a parse error shows that the
  // limit acts first. Sent with a 503, the same body shows that the status is judged before the
  // body.
  const std::string over_limit(kBodyLimit + 1, ' ');
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> error;  // nothing: the document's three servers
    bool whole = true;                 // else the error's beginning
  };
  // The id 99999999999999999991 is above the 64-bit maximum 18446744073709551615, so the JSON
  // library holds it as a double, like 1.5e99. Both must be reported as out of range, not
  // converted.
  const std::vector<Case> cases = {
      {"not found", {.status = 404, .body = kDocument}, "server returned non-OK status: 404"},
      {"server error with a page over the limit", {.status = 503, .body = over_limit},
       "server returned non-OK status: 503"},
      {"empty list", {.body = R"({"version": "1", "serverlist": []})"}, "no servers found in response"},
      {"no list", {.body = R"({"version": "1"})"}, "no servers found in response"},
      {"malformed JSON", {.body = R"({"version": "1", "serverlist": [)"}, "failed to parse server list: ", false},
      {"entry of the wrong type", {.body = R"({"serverlist": [{"id": "x"}]})"}, "failed to parse server list: ",
       false},
      {"an id beyond any integer", {.body = R"({"serverlist": [{"id": 99999999999999999991}]})"},
       "failed to parse server list: a number of a server entry is out of range"},
      {"a port beyond int", {.body = R"({"serverlist": [{"id": 1, "serverPort": 1.5e99}]})"},
       "failed to parse server list: a number of a server entry is out of range"},
      {"chunked body", {.body = kDocument, .chunked = true}, std::nullopt},
      {"body of exactly the limit", {.body = at_limit}, std::nullopt},
      {"declared body over the limit", {.body = over_limit}, "failed to read response body: body limit exceeded"},
      {"chunked body over the limit", {.body = over_limit, .chunked = true},
       "failed to read response body: body limit exceeded"},
  };
  for (const bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tls ? "https: " : "http: ") + c.name);
      TestServer server(c.reply, tls ? std::optional(identity) : std::nullopt);
      const auto servers = Fetch(server.Url("/list"), log, true);
      // Exactly one request, even after an error: the provider must not retry.
      EXPECT_EQ(server.Requests().size(), 1u);
      if (!c.error) {
        ExpectTheDocumentsServers(servers);
        continue;
      }
      ASSERT_FALSE(servers.Ok());
      if (c.whole) {
        EXPECT_EQ(servers.GetError().Text(), *c.error);
      } else {
        EXPECT_THAT(servers.GetError().Text(), StartsWith(*c.error));
        // Longer than the prefix alone, so the parser's own detail must follow it.
        EXPECT_GT(servers.GetError().Text().size(), c.error->size());
      }
    }
  }
}

TEST(HTTPProviderTest, GivesUpOnAServerThatNeverAnswersAtTheTimeout) {
  zelvane::testing::TempDir dir;
  const auto log = zelvane::testing::FileLogger(dir / "provider.log");
  const Identity identity = SelfSigned("IP:127.0.0.1");
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https, no handshake" : "http, no answer");
    // Declared before the server, so that a fetch that ignores its timeout is released when the
    // server stops rather than holding the test forever.
    std::future<common::Result<std::vector<Server>>> fetch;
    TestServer server({.silent = true}, tls ? std::optional(identity) : std::nullopt);
    // Taken before the fetch starts, so `elapsed` cannot come out shorter than the provider's own
    // wait.
    const auto start = std::chrono::steady_clock::now();
    fetch = std::async(std::launch::async, [&] { return Fetch(server.Url("/list"), log, true, 300ms); });
    ASSERT_EQ(fetch.wait_for(5s), std::future_status::ready) << "the request outlived its timeout";
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto servers = fetch.get();
    ASSERT_FALSE(servers.Ok());
    EXPECT_THAT(servers.GetError().Text(), StartsWith(kFetchFailed));
    EXPECT_THAT(servers.GetError().Text(), HasSubstr("timeout"));
    // The lower bound rules out a failure that came early for some other reason.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
  }
}

TEST(HTTPProviderTest, ReportsUnreachableServersAndBadUrlsAsFetchFailures) {
  zelvane::testing::TempDir dir;
  const auto log = zelvane::testing::FileLogger(dir / "provider.log");
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    std::string url;
    std::string cause;  // part of the text after the prefix
  };
  // The last five URLs are faulty in themselves: a wrong or absent scheme, port 0, a port above
  // 65535, no host. They must still carry the same prefix as a refused connection.
  const std::vector<Case> cases = {
      {"http://" + closed + "/list", "refused"},
      {"https://" + closed + "/list", "refused"},
      {"ftp://127.0.0.1/list", "scheme"},
      {"127.0.0.1/list", "scheme"},
      {"http://127.0.0.1:0/list", "port"},
      {"http://127.0.0.1:99999/list", "port"},
      {"http:///list", "host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto servers = Fetch(c.url, log, false);
    ASSERT_FALSE(servers.Ok());
    EXPECT_THAT(servers.GetError().Text(), StartsWith(kFetchFailed));
    // The prefix is cut off first, so the cause has to appear in the detail that follows it.
    EXPECT_THAT(servers.GetError().Text().substr(std::string(kFetchFailed).size()), HasSubstr(c.cause));
  }
}

}  // namespace
}  // namespace zelvane::directory
