/*
 * Serves the local HTTP API: Start binds the address and launches one I/O thread, which accepts
 * connections and wraps each admitted one in a Session. A Session loops on that thread through
 * ReadHeader, OnHeader, OnBody when a body is still due, Dispatch, Answer and OnWrite, kept alive
 * by the shared_ptr in its pending operation. Dispatch sends the handler to the worker pool, which
 * posts the reply back before the socket is used again. Sessions and acceptor thus need no lock,
 * and Stop reaches them by posting to that thread, then waits on the locked ConnectionCount.
 */
#include "api/http_server.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "api/api_handlers.h"
#include "api/listener_guard.h"
#include "common/error_code.h"
#include "common/panic_logger.h"
#include "common/stack_trace.h"

namespace zelvane::api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using common::Any;
using common::Field;
using common::Int;
using common::String;
using namespace std::chrono_literals;

// A header larger than this fails the read, and OnHeader then closes the connection without an
// answer.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Refusals of the transport (403, 413, 415) carry the API's invalid-request code.
constexpr int kRefusalCode = static_cast<int>(common::ErrorCode::ApiInvalidRequest);

// "application/json", with parameters such as "; charset=utf-8", in any case.
bool IsJsonContentType(std::string_view value) {
  value = value.substr(0, value.find(';'));
  const auto first = value.find_first_not_of(" \t");
  // An empty or blank value must leave here, because substr throws when its start is npos.
  if (first == std::string_view::npos) return false;
  // For " application/json ; charset=utf-8" the part before the semicolon has its first non-blank
  // at 1 and its last at 16, so 16 - 1 + 1 = 16 characters remain.
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  return beast::iequals(value, "application/json");
}

// The connections alive (sessions not yet destroyed): what Stop waits for.
class ConnectionCount {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ++live_;
  }
  void Remove() {
    std::lock_guard lock(mutex_);
    if (--live_ == 0) changed_.notify_all();
  }
  std::size_t Live() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  bool WaitForNone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns true at once when nothing is connected, and false when the timeout passes with
    // connections still alive.
    return changed_.wait_for(lock, timeout, [this] { return live_ == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t live_ = 0;
};

}  // namespace

// Everything runs on the one I/O thread except the handlers, which run on `workers` and hand their
// reply back to the I/O thread.
struct HttpServer::Impl {
  class Session;

  // Members are initialised in declaration order, so log and config are ready before handlers and
  // guard read them. A worker count of 0 becomes 1, since a pool without threads would never run a
  // posted handler.
  Impl(HttpServerConfig server_config, common::LoggerPtr logger, EventBroadcaster* broadcaster)
      : config(std::move(server_config)),
        log(std::move(logger)),
        handlers(log, broadcaster),
        guard(log, "Refused API caller", "API", config.limits),
        workers(config.worker_threads == 0 ? 1 : config.worker_threads) {}

  void Accept();
  void OnAccept(beast::error_code error, tcp::socket socket);
  void AcceptAfter(std::chrono::milliseconds delay);
  void CloseListener();
  void ShutdownSessions(bool force);
  void RunIo();
  // The handler with its middleware: request logging outside, crash recovery inside.
  ApiReply RunRoute(const ApiRoute& route, const ApiRequest& request, const std::string& remote_addr,
                    const std::string& user_agent);
  void LogRequest(const std::string& method, const std::string& path, unsigned status,
                  std::chrono::steady_clock::duration duration, const std::string& remote_addr,
                  const std::string& user_agent) const;

  HttpServerConfig config;
  common::LoggerPtr log;
  net::io_context ioc{1};
  // Keeps the I/O thread running while handlers are out on the workers (no socket operation pending).
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  tcp::acceptor acceptor{ioc};
  net::steady_timer accept_retry{ioc};
  ApiHandlers handlers;
  ListenerGuard guard;
  net::thread_pool workers;
  // Shared with each Session, because sessions held by handlers still queued in ioc are destroyed
  // together with ioc, after this member is gone, and their destructors still call Remove.
  std::shared_ptr<ConnectionCount> connections = std::make_shared<ConnectionCount>();
  // Weak, so that this list never prolongs a session; OnAccept prunes the expired entries.
  std::vector<std::weak_ptr<Session>> sessions;  // I/O thread only
  std::thread io_thread;
  // Atomic because Port reads it from other threads without control_mutex.
  std::atomic<std::uint16_t> port{0};
  std::mutex control_mutex;  // Start and Stop
  // Never reset, so a server that has been stopped cannot be started again; running is what makes
  // a second Stop a no-op.
  bool started = false;
  bool running = false;
};

// One accepted connection: requests read one after the other, each answered before the next is read.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket, ListenerGuard::Admitted admitted, tcp::endpoint local,
          tcp::endpoint remote)
      : server_(server),
        stream_(std::move(socket)),
        connections_(server.connections),
        admitted_(std::move(admitted)),
        local_(std::move(local)),
        remote_(std::move(remote)),
        remote_addr_(EndpointText(remote_)) {
    connections_->Add();
  }
  // Counting down here, not in Close, means Stop waits until no pending operation or handler holds
  // the session any more.
  ~Session() { connections_->Remove(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start();
  // Idle connections close at once; a busy one closes after its answer (or at once when forced).
  void Shutdown(bool force);

 private:
  void ReadHeader();
  void OnHeader(beast::error_code error);
  void OnBody(beast::error_code error, const ApiRoute& route);
  void Dispatch(const ApiRoute& route);
  // An answer made here, not by a handler. The connection stays open only when the whole request
  // has been read.
  void Refuse(unsigned status, std::string type, std::string message);
  void Answer(ApiReply reply, bool keep_alive);
  void OnWrite(beast::error_code error);
  void Close();

  Impl& server_;
  beast::tcp_stream stream_;
  // Outlives single requests: bytes read beyond the end of one request stay here and begin the
  // next.
  beast::flat_buffer buffer_;
  std::shared_ptr<ConnectionCount> connections_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::function<void()> after_sent_;
  const ListenerGuard::Admitted admitted_;  // who the peer is, whether it may use the API, its places
  const tcp::endpoint local_;
  const tcp::endpoint remote_;
  const std::string remote_addr_;
  bool busy_ = false;      // a handler runs or an answer is being written
  bool stopping_ = false;
  // The request being served.
  std::string method_;
  std::string path_;
  std::string user_agent_;
  // Beast's encoding of the HTTP version, major times ten plus minor: 11 is HTTP/1.1.
  unsigned version_ = 11;
  std::chrono::steady_clock::time_point started_;
};

void HttpServer::Impl::Session::Start() { ReadHeader(); }

// Runs on the I/O thread. Closing the socket aborts a pending read, whose handler gets an error
// and drops the last reference. A connection still reading its request counts as idle. A busy one
// is left to finish: Answer sees stopping_ and turns keep-alive off.
void HttpServer::Impl::Session::Shutdown(bool force) {
  stopping_ = true;
  if (force || !busy_) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }
}

void HttpServer::Impl::Session::ReadHeader() {
  // Catches a stop that arrived while a keep-alive answer was already being written.
  if (stopping_) return Close();
  // A Beast parser handles one message only, so each request gets a new one.
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // The size limit is applied once the route is known, so that refusals keep their order.
  parser_->body_limit(boost::none);
  // One deadline covers header and body, since OnHeader starts the body read without renewing it.
  // It also ends kept-alive connections on which no further request comes.
  stream_.expires_after(admitted_.caller.Allowed() ? server_.config.read_timeout : server_.config.refused_read_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnHeader(error); });
}

// The checks run in a fixed order: caller, Host, Origin, route, content type, size. The first that
// fails decides the answer, so a refused caller learns nothing about routes. Read errors,
// including a timeout or the peer closing, end the connection unanswered.
void HttpServer::Impl::Session::OnHeader(beast::error_code error) {
  if (error) return Close();
  const auto& request = parser_->get();
  started_ = std::chrono::steady_clock::now();
  method_ = std::string(request.method_string());
  const std::string_view target = request.target();
  // Routing ignores the query: "/api/x?y=1" becomes "/api/x", and without a question mark npos
  // keeps the whole target.
  path_ = std::string(target.substr(0, target.find('?')));
  user_agent_ = std::string(request[http::field::user_agent]);
  version_ = request.version();

  if (!admitted_.caller.Allowed()) return Refuse(403, "forbidden", "API caller not allowed");
  // Exactly one Host is required, so a missing or repeated header is refused even if its values
  // are loopback names.
  if (request.count(http::field::host) != 1 || !IsLoopbackHost(request[http::field::host])) {
    server_.log->Warn("Refused API request", String("reason", "host not allowed"),
                      String("host", std::string(request[http::field::host])), String("remote_addr", remote_addr_));
    return Refuse(403, "forbidden", "Host not allowed");
  }
  const auto origins = request.equal_range(http::field::origin);
  // Without an Origin header the range is empty and the request passes; with several, each one
  // must be loopback.
  for (auto origin = origins.first; origin != origins.second; ++origin) {
    if (!IsLoopbackOrigin(origin->value())) {
      server_.log->Warn("Refused API request", String("reason", "origin not allowed"),
                        String("origin", std::string(origin->value())), String("remote_addr", remote_addr_));
      return Refuse(403, "forbidden", "Origin not allowed");
    }
  }

  const ApiRoute* route = nullptr;
  switch (server_.handlers.Find(method_, path_, &route)) {
    case RouteMatch::NotFound:
      // Keeping the connection requires a fully read request; otherwise the unread body would be
      // parsed as the next request. The same holds for the 405 below.
      return Answer(ApiReply{.status = 404, .content_type = {}, .body = {}, .after_sent = {}},
                    request.keep_alive() && parser_->is_done());
    case RouteMatch::MethodNotAllowed:
      return Answer(ApiReply{.status = 405, .content_type = {}, .body = {}, .after_sent = {}},
                    request.keep_alive() && parser_->is_done());
    case RouteMatch::Found:
      break;
  }
  // Applies to a POST with an empty body too, as the check comes before any body is looked at.
  if (route->method == "POST" && !IsJsonContentType(request[http::field::content_type])) {
    return Refuse(415, "unsupported_media_type", "Content-Type must be application/json");
  }
  // A declared length is judged from the header alone, before the rest of the body is read. A
  // length equal to the limit passes.
  if (const auto length = parser_->content_length(); length && *length > kMaxRequestBody) {
    return Refuse(413, "payload_too_large", "Request body too large");
  }
  if (parser_->is_done()) return Dispatch(*route);
  parser_->body_limit(kMaxRequestBody);  // bodies of unknown length (chunked)
  // The route travels on by pointer, here and later to the worker, so the route table must stay
  // unchanged until the reply is made.
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this(), route](beast::error_code error, std::size_t) {
    self->OnBody(error, *route);
  });
}

void HttpServer::Impl::Session::OnBody(beast::error_code error, const ApiRoute& route) {
  // The parser is not done at this point, so Refuse sends the 413 and closes the connection.
  if (error == http::error::body_limit) return Refuse(413, "payload_too_large", "Request body too large");
  if (error) return Close();
  Dispatch(route);
}

void HttpServer::Impl::Session::Refuse(unsigned status, std::string type, std::string message) {
  const bool keep_alive = admitted_.caller.Allowed() && parser_->get().keep_alive() && parser_->is_done();
  ApiReply reply = server_.handlers.writeErrorResponse(status, kRefusalCode, std::move(type), std::move(message));
  // Host and Origin refusals have already logged a warning of their own, so 403 answers get no
  // request line.
  if (status != 403) {
    server_.LogRequest(method_, path_, status, std::chrono::steady_clock::now() - started_, remote_addr_, user_agent_);
  }
  Answer(std::move(reply), keep_alive);
}

void HttpServer::Impl::Session::Dispatch(const ApiRoute& route) {
  // The peer may have closed its socket since the connection was accepted: a closed socket names
  // no one, and the request must not run on the word of a caller that is gone.
  if (!server_.guard.StillAllowed(admitted_.caller, local_, remote_)) return Close();
  // From here until OnWrite an unforced Shutdown leaves the socket open so the answer can go out.
  busy_ = true;
  // Lifts the read deadline while the handler runs; Answer sets a new one for writing.
  stream_.expires_never();
  const bool keep_alive = parser_->get().keep_alive();
  ApiRequest request{
      .method = method_, .path = path_, .body = std::move(parser_->get().body()), .caller = admitted_.caller.user};
  // The worker gets its own copies, and the moved body, so it does not read fields that belong to
  // the I/O thread. Holding self keeps the session and its socket alive until the reply is posted,
  // even if Stop has closed the socket meanwhile.
  net::post(server_.workers, [self = shared_from_this(), &route, request = std::move(request), keep_alive,
                              remote_addr = remote_addr_, user_agent = user_agent_]() {
    ApiReply reply = self->server_.RunRoute(route, request, remote_addr, user_agent);
    net::post(self->stream_.get_executor(), [self, reply = std::move(reply), keep_alive]() mutable {
      self->Answer(std::move(reply), keep_alive);
    });
  });
}

// Runs on the I/O thread only. The response is a member because async_write refers to it until
// OnWrite.
void HttpServer::Impl::Session::Answer(ApiReply reply, bool keep_alive) {
  busy_ = true;
  response_.emplace(static_cast<http::status>(reply.status), version_);
  if (!reply.content_type.empty()) response_->set(http::field::content_type, reply.content_type);
  response_->body() = std::move(reply.body);
  response_->keep_alive(keep_alive && !stopping_);
  // Derives Content-Length from the body, so the body must be set first.
  response_->prepare_payload();
  after_sent_ = std::move(reply.after_sent);
  stream_.expires_after(server_.config.write_timeout);
  http::async_write(stream_, *response_,
                    [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnWrite(error); });
}

void HttpServer::Impl::Session::OnWrite(beast::error_code error) {
  busy_ = false;
  // Runs once, and also when the write failed, so work tied to an answer does not depend on the
  // client receiving it. The exchange clears the member before the call. The callback occupies the
  // I/O thread, so other connections wait until it returns.
  if (auto after_sent = std::exchange(after_sent_, nullptr)) {
    try {
      after_sent();
    } catch (...) {
      server_.log->Error("Failed to start work after an API answer",
                         String("error", common::DescribeException(std::current_exception())), String("path", path_));
    }
  }
  // Must be read before the reset below destroys the response.
  const bool keep_alive = response_->keep_alive();
  response_.reset();
  if (error || !keep_alive) return Close();
  ReadHeader();
}

// Starts no new operation, so the session is destroyed once the calling handler releases its
// reference. Errors are ignored because the socket may already be closed.
void HttpServer::Impl::Session::Close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

// --- the server ---

void HttpServer::Impl::Accept() {
  // Only one accept is pending at a time: each completion starts the next, directly or through
  // AcceptAfter.
  acceptor.async_accept(ioc, [this](beast::error_code error, tcp::socket socket) { OnAccept(error, std::move(socket)); });
}

void HttpServer::Impl::OnAccept(beast::error_code error, tcp::socket socket) {
  // After CloseListener the chain ends here; a connection accepted just before is closed when its
  // socket goes out of scope.
  if (!acceptor.is_open()) return;
  if (error) return AcceptAfter(guard.AcceptFailed(error));
  guard.AcceptSucceeded();
  beast::error_code ignored;
  // The error is clear at this point and is reused: a peer that is already gone makes the lookup
  // fail, and then neither the local endpoint nor the guard is asked.
  const tcp::endpoint remote = socket.remote_endpoint(error);
  const tcp::endpoint local = error ? tcp::endpoint() : socket.local_endpoint(error);
  auto admitted = error ? std::nullopt : guard.Admit(local, remote);
  // Such a connection is closed without an answer. A caller who is admitted but not allowed still
  // gets a Session, which tells it 403.
  if (!admitted) {
    socket.close(ignored);
    return Accept();
  }
  std::erase_if(sessions, [](const std::weak_ptr<Session>& session) { return session.expired(); });
  auto session = std::make_shared<Session>(*this, std::move(socket), std::move(*admitted), local, remote);
  sessions.push_back(session);
  session->Start();
  Accept();
}

void HttpServer::Impl::AcceptAfter(std::chrono::milliseconds delay) {
  if (delay.count() == 0) return Accept();
  accept_retry.expires_after(delay);
  // The timer's error is not needed: CloseListener closes the acceptor before cancelling, so a
  // cancelled wait finds it closed and accepts nothing.
  accept_retry.async_wait([this](beast::error_code) {
    if (acceptor.is_open()) Accept();
  });
}

void HttpServer::Impl::CloseListener() {
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
}

void HttpServer::Impl::ShutdownSessions(bool force) {
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->Shutdown(force);
  }
}

// An exception from a completion handler leaves run(), which may simply be called again, so one
// failure does not end service for the other connections. The loop ends when Stop stops the
// context.
void HttpServer::Impl::RunIo() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      log->Error("HTTP server I/O failure", String("error", common::DescribeException(std::current_exception())));
    }
  }
}

// Runs on a worker thread. Catching everything turns a throwing handler into a plain 500, so the
// client is still answered and the request still logged. The duration excludes time spent queued
// for a worker.
ApiReply HttpServer::Impl::RunRoute(const ApiRoute& route, const ApiRequest& request, const std::string& remote_addr,
                                    const std::string& user_agent) {
  const auto started = std::chrono::steady_clock::now();
  ApiReply reply;
  try {
    reply = handlers.Call(route, request);
  } catch (...) {
    log->Error("Panic in HTTP handler", String("error", common::DescribeException(std::current_exception())),
               String("stack", common::StackTrace::Capture().Text()), String("path", request.path),
               String("method", request.method));
    reply = ApiReply{.status = 500, .content_type = "text/plain; charset=utf-8", .body = "Internal Server Error\n",
                     .after_sent = {}};
  }
  LogRequest(request.method, request.path, reply.status, std::chrono::steady_clock::now() - started, remote_addr,
             user_agent);
  return reply;
}

void HttpServer::Impl::LogRequest(const std::string& method, const std::string& path, unsigned status,
                                  std::chrono::steady_clock::duration duration, const std::string& remote_addr,
                                  const std::string& user_agent) const {
  log->Info("HTTP request", String("method", method), String("path", path), Int("status", status),
            Any("duration", duration), String("remote_addr", remote_addr), String("user_agent", user_agent));
}

// --- public interface ---

HttpServer::HttpServer(HttpServerConfig config, common::LoggerPtr log, EventBroadcaster* broadcaster)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(log), broadcaster)) {}

HttpServer::~HttpServer() {
  Stop(impl_->config.shutdown_timeout);
  // Handlers not yet started are dropped; those running finish. Then the members go, the
  // handlers' background tasks (joined) before the I/O context.
  impl_->workers.stop();
  // Waits without a limit for running handlers. Their replies are posted to the stopped ioc, which
  // still exists but no longer runs them.
  impl_->workers.join();
}

void HttpServer::SetDependencies(engine::Manager* connection_manager, directory::Manager* server_manager,
                                 ConfigFileManager* config_file_manager) {
  impl_->handlers.SetDependencies(connection_manager, server_manager, config_file_manager);
}

void HttpServer::SetCallerAuthorizer(CallerAuthorizer authorizer) { impl_->guard.SetAuthorizer(std::move(authorizer)); }

void HttpServer::SetExitProcessHook(std::function<void()> hook) { impl_->handlers.SetExitProcessHook(std::move(hook)); }

void HttpServer::SetAdapterShutdownHook(std::function<common::Error()> hook) {
  impl_->handlers.SetAdapterShutdownHook(std::move(hook));
}

void HttpServer::SetKillSwitch(engine::KillSwitch* kill_switch) { impl_->handlers.SetKillSwitch(kill_switch); }

// Takes no lock, and must not: Start calls it while holding control_mutex.
std::uint16_t HttpServer::Port() const { return impl_->port; }

common::Error HttpServer::Start() {
  Impl& server = *impl_;
  std::lock_guard lock(server.control_mutex);
  if (server.started) return common::MakeError("HTTP server already started");
  const std::string address = fmt::format("{}:{}", server.config.host, server.config.port);
  // Closing the acceptor lets a later Start open it again, as started is still false after a
  // failure.
  const auto fail = [&](const std::string& cause) {
    beast::error_code ignored;
    server.acceptor.close(ignored);
    return common::WrapError("failed to listen on " + address, common::MakeError(cause));
  };
  if (server.config.host.empty()) return fail("no host configured");

  beast::error_code error;
  tcp::resolver resolver(server.ioc);
  const auto results = resolver.resolve(server.config.host, std::to_string(server.config.port), error);
  if (error) return fail(error.message());
  std::optional<tcp::endpoint> endpoint;
  for (const auto& entry : results) {
    if (!endpoint || (entry.endpoint().address().is_v4() && !endpoint->address().is_v4())) endpoint = entry.endpoint();
  }
  if (!endpoint) return fail("host has no address");

  server.acceptor.open(endpoint->protocol(), error);
  // Each step runs only if the one before succeeded, so error keeps the first failure.
  if (!error) server.acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) server.acceptor.bind(*endpoint, error);
  if (!error) server.acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return fail(error.message());
  // Asks the socket rather than the configuration, because port 0 is replaced by a real one on
  // bind.
  server.port = server.acceptor.local_endpoint(error).port();

  server.started = server.running = true;
  server.log->Info("HTTP server listening", String("address", fmt::format("{}:{}", server.config.host, Port())));
  server.keep_running.emplace(server.ioc.get_executor());
  // The first accept is queued before the I/O thread exists, so the acceptor is never used from
  // two threads.
  server.Accept();
  server.io_thread = std::thread([&server] { server.RunIo(); });
  server.log->Info("HTTP API is ready to handle UI requests");
  return common::Error();
}

// Must not be called on the I/O thread, for example from an after_sent callback: it waits for work
// only that thread can do and then joins it. The lock is held throughout, so a concurrent Stop
// waits for this one and then returns no error.
common::Error HttpServer::Stop(std::chrono::milliseconds deadline) {
  Impl& server = *impl_;
  std::lock_guard lock(server.control_mutex);
  if (!server.running) return common::Error();
  server.running = false;
  net::post(server.ioc, [&server] {
    server.CloseListener();
    server.ShutdownSessions(false);
  });
  common::Error result;
  if (!server.connections->WaitForNone(deadline)) {
    std::promise<void> closed;
    net::post(server.ioc, [&server, &closed] {
      server.ShutdownSessions(true);
      closed.set_value();
    });
    // The posted lambda refers to the local promise, so this scope may not end before it has run.
    closed.get_future().wait();
    result = common::MakeError("failed to shutdown HTTP server: deadline exceeded with requests in progress");
  }
  server.keep_running.reset();
  // Handlers may still be running on the workers after a missed deadline; stopping the context
  // ends the I/O thread without waiting for them, and their late replies are never written.
  server.ioc.stop();
  server.io_thread.join();
  server.log->Info("HTTP server stopped");
  return result;
}

}  // namespace zelvane::api
