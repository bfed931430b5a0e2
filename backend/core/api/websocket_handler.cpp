/*
 * Pushes events to WebSocket clients through a bounded queue and serves each connection on its own
 * thread. Broadcast and the directory callbacks fill the queue; the broadcast loop pops each
 * event, encodes it once and writes it to the registered clients. Socket work runs on the
 * connection's executor while the calling thread waits in Run. Start launches the loops, ServeHTTP
 * adds client threads, and Stop closes the queue, joins the loops and then ends the clients, after
 * which nothing restarts. clients_mutex_ guards the registered clients and the writes to them,
 * tasks_mutex_ the client threads.
 */
#include "api/websocket_handler.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/panic_logger.h"
#include "directory/manager.h"
#include "engine/manager.h"

namespace zelvane::api {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using common::Field;
using common::Int;
using common::String;

namespace {

// How long a connection that is being closed gets to end the operation in flight, and to answer
// the close frame sent at shutdown.
constexpr std::chrono::milliseconds kAbortWait{1000};
constexpr std::chrono::milliseconds kCloseTimeout{1000};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// One event as the UI reads it. Bytes that are not UTF-8 (a server name, say) become U+FFFD
// instead of failing the whole event.
std::string Encode(const WebSocketEvent& event) {
  return ToJson(event).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A read that ended because the peer went away without a close frame (close code 1006).
bool IsAbnormalClose(const beast::error_code& ec) {
  return ec == net::error::eof || ec == http::error::end_of_stream || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted || ec == net::error::broken_pipe;
}

}  // namespace

// One client connection. Its socket belongs to the server's io_context; the handler's tasks start
// operations there (Run) and wait for them. Close may be called from any thread.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(beast::tcp_stream stream, http::request<http::string_body> request,
                      ConnectionAdmission::Ticket places)
      : ws_(std::move(stream)), request_(std::move(request)), places_(std::move(places)) {
    // Both endpoints are read now because a closed socket can no longer report them. On an error
    // they stay default-constructed.
    beast::error_code ignored;
    remote_ = beast::get_lowest_layer(ws_).socket().remote_endpoint(ignored);
    local_ = beast::get_lowest_layer(ws_).socket().local_endpoint(ignored);
  }

  const http::request<http::string_body>& Request() const { return request_; }
  const tcp::endpoint& Remote() const { return remote_; }
  const tcp::endpoint& Local() const { return local_; }
  std::string RemoteAddress() const {
    const std::string address = remote_.address().to_string();
    return (remote_.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(remote_.port());
  }
  bool ClosedByServer() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Stays 0 until a read ends with the client's close frame.
  std::uint16_t CloseCode() const { return close_code_.load(); }

  beast::error_code Refuse(http::status status, std::chrono::milliseconds timeout) {
    // The refusal is plain HTTP, written to the TCP layer below the WebSocket stream, as no
    // handshake has taken place. The response is shared because the write may outlive this call
    // after a time-out.
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->keep_alive(false);
    response->body() = std::string(http::obsolete_reason(status)) + "\n";
    // Derives Content-Length from the body, so it has to follow the body assignment.
    response->prepare_payload();
    return Run(
        [response](auto& ws, auto done) { http::async_write(beast::get_lowest_layer(ws), *response, std::move(done)); },
        timeout, response);
  }

  beast::error_code Accept(std::chrono::milliseconds timeout) {
    return Run(
        [this](auto& ws, auto done) {
          // Limits and options are set before the handshake starts, so they hold from the first
          // message and the decorator can still add to the response.
          ws.read_message_max(kMaxClientMessage);
          ws.write_buffer_bytes(kWebSocketBufferSize);
          ws.set_option(websocket::stream_base::decorator(
              [](websocket::response_type& response) { response.set(http::field::server, "zelvane-service"); }));
          ws.async_accept(request_, std::move(done));
        },
        timeout);
  }

  beast::error_code Write(const std::shared_ptr<const std::string>& text, std::chrono::milliseconds timeout) {
    // The same text is shared by the writes to several clients; passing it as `keep` holds the
    // buffer until this write has ended.
    return Run(
        [text](auto& ws, auto done) {
          ws.text(true);
          ws.async_write(net::buffer(*text), std::move(done));
        },
        timeout, text);
  }

  // Reads one message and drops it. No time limit: the UI may stay silent as long as it likes.
  beast::error_code ReadAndDiscard() {
    return Run(
        [this](auto& ws, auto done) {
          ws.async_read(buffer_, [this, &ws, done = std::move(done)](const beast::error_code& ec, std::size_t) mutable {
            // Stored before done() wakes the waiting thread, so CloseCode is valid once
            // ReadAndDiscard returns. Capturing `this` is sound here because `done` holds a shared
            // pointer to the connection.
            if (ec == websocket::error::closed) close_code_ = ws.reason().code;
            // Empties the buffer after each message; otherwise it would grow with everything the
            // client sends.
            buffer_.consume(buffer_.size());
            done(ec);
          });
        },
        std::nullopt);
  }

  // Sends a close frame with code 1001 and waits a little for the client's answer, then closes.
  void CloseGoingAway() {
    (void)Run([](auto& ws, auto done) { ws.async_close(websocket::close_code::going_away, std::move(done)); },
              kCloseTimeout);
    // Needed when the close handshake succeeded in time; after a time-out Run has already closed
    // and this returns at once.
    Close();
  }

  // Closes the socket; operations in flight end with an error and every wait returns.
  void Close() {
    {
      // The first caller wins, so the socket is shut down once however many threads call this.
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    // Wakes threads waiting in Run, whose condition includes closed_.
    changed_.notify_all();
    // The stream may only be touched on its executor, so the shutdown is posted there. The
    // captured pointer keeps the connection alive until it has run, which requires that a
    // shared_ptr owns it.
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).close();
    });
  }

 private:
  // Written by the completion and read by the waiting thread, both under the connection's mutex_.
  struct Outcome {
    bool done = false;
    beast::error_code ec;
  };

  // Starts `initiate(ws, completion)` on the connection's executor and waits for its end, at most
  // `timeout`. On time-out the connection is closed. `keep` lives until the operation has ended
  // (the buffers of a write). The operation's state is shared, so giving up a wait is safe.
  template <class Initiate>
  beast::error_code Run(Initiate initiate, std::optional<std::chrono::milliseconds> timeout,
                        std::shared_ptr<const void> keep = {}) {
    // Must not be called on the connection's own executor: the wait would block the thread that
    // has to run the operation.
    auto outcome = std::make_shared<Outcome>();
    net::post(ws_.get_executor(), [self = shared_from_this(), initiate = std::move(initiate), outcome,
                                   keep = std::move(keep)]() mutable {
      // The trailing parameter pack swallows what some operations add, such as the byte count of a
      // write, so one completion serves all of them.
      initiate(self->ws_, [self, outcome, keep](const beast::error_code& ec, auto&&...) {
        {
          std::lock_guard lock(self->mutex_);
          outcome->done = true;
          outcome->ec = ec;
        }
        self->changed_.notify_all();
      });
    });
    std::unique_lock lock(mutex_);
    // Checked under the lock before sleeping, so a completion that ran before the wait began is
    // not missed.
    const auto finished = [&] { return outcome->done || closed_; };
    bool timed_out = false;
    if (timeout) {
      // wait_for returns the value of the condition, so false means the time ran out with neither
      // a result nor a close.
      timed_out = !changed_.wait_for(lock, *timeout, finished);
    } else {
      changed_.wait(lock, finished);
    }
    // A finished operation reports its own result even if the connection was closed at the same
    // moment.
    if (outcome->done) return outcome->ec;
    // Close takes the same non-recursive mutex, so holding it here would deadlock.
    lock.unlock();
    Close();
    lock.lock();
    // Closing makes the operation fail soon; this gives it up to a second to do so. If it takes
    // longer, the shared outcome and `keep` remain valid without this thread.
    changed_.wait_for(lock, kAbortWait, [&] { return outcome->done; });
    // Tells the two causes apart: the limit of this call passed, or another thread closed the
    // connection.
    return timed_out ? beast::error_code(net::error::timed_out) : beast::error_code(net::error::operation_aborted);
  }

  websocket::stream<beast::tcp_stream> ws_;
  http::request<http::string_body> request_;
  // Held as long as the connection object exists, which may be longer than the socket is open.
  ConnectionAdmission::Ticket places_;
  beast::flat_buffer buffer_;
  tcp::endpoint remote_;
  tcp::endpoint local_;
  // Atomic because the executor writes it and the client's thread reads it without mutex_.
  std::atomic<std::uint16_t> close_code_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;  // under mutex_
};

// --- queue ---

void EventQueue::Push(WebSocketEvent event) {
  std::unique_lock lock(mutex_);
  // Blocks the producer while the queue is full, so events are delayed rather than lost. Callers
  // must be able to wait, and Close is what frees them at shutdown.
  not_full_.wait(lock, [&] { return closed_ || events_.size() < capacity_; });
  if (closed_) return;
  events_.push_back(std::move(event));
  // Unlocked first so that the woken thread does not run straight into a held mutex.
  lock.unlock();
  not_empty_.notify_one();
}

std::optional<WebSocketEvent> EventQueue::Pop() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return closed_ || !events_.empty(); });
  // Closing takes priority over pending events: the consumer ends at once instead of draining the
  // queue.
  if (closed_) return std::nullopt;
  WebSocketEvent event = std::move(events_.front());
  events_.pop_front();
  lock.unlock();
  not_full_.notify_one();
  return event;
}

void EventQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
  }
  // Threads may be waiting at both ends, several of them in Push, so all are woken to see closed_.
  not_full_.notify_all();
  not_empty_.notify_all();
}

// --- handler ---

Handler::Handler(common::LoggerPtr log, directory::Manager* server_manager, WebSocketTimings timings,
                 CallerAuthorizer authorize)
    : log_(log->WithModule("websocket")),
      server_manager_(server_manager),
      timings_(timings),
      authorize_(std::move(authorize)),
      queue_(std::make_shared<EventQueue>(kBroadcastQueueCapacity)) {}

// The loops and client threads use this object, so they have to be joined before its members go.
Handler::~Handler() { Stop(); }

void Handler::SetConnectionManager(engine::Manager* manager) {
  connection_manager_.store(manager);
  if (manager != nullptr) manager->SetStatusNotifier(this);
}

void Handler::Start() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    // Starts once only, and not after Stop: the closed queue would drop each event.
    if (started_ || stopped_) return;
    started_ = true;
    loops_.emplace_back([this](std::stop_token stop) { runLoop("broadcast", stop, [this] { broadcastLoop(); }); });
    loops_.emplace_back(
        [this](std::stop_token stop) { runLoop("heartbeat", stop, [this, stop] { heartbeatLoop(stop); }); });
    loops_.emplace_back(
        [this](std::stop_token stop) { runLoop("server update", stop, [this, stop] { serverUpdateLoop(stop); }); });
  }
  // After the loops, so that the status this queues is sent rather than waiting in the queue.
  if (engine::Manager* manager = connection_manager_.load()) manager->SetStatusNotifier(this);
  log_->Info("WebSocket handler is ready for real-time updates");
}

void Handler::Stop() {
  // Held to the end, so a second caller returns only when the first has finished stopping.
  std::lock_guard lock(lifecycle_mutex_);
  if (stopped_) return;
  stopped_ = true;
  // Ends the wait of broadcastLoop in Pop and frees producers stuck in Push. Without it the joins
  // below might never return.
  queue_->Close();
  // All loops are asked to stop before the first join, so they wind down together. The request
  // also wakes sleepUntil.
  for (std::jthread& loop : loops_) loop.request_stop();
  for (std::jthread& loop : loops_) loop.join();
  loops_.clear();
  // Comes after the joins, when the broadcast loop no longer writes to the clients.
  CloseClients();
}

// A body that returns ends its loop. One that throws is logged and run again from its beginning,
// unless a stop has been requested.
void Handler::runLoop(const char* name, std::stop_token stop, const std::function<void()>& body) {
  while (!stop.stop_requested()) {
    try {
      body();
      return;
    } catch (...) {
      log_->Error("WebSocket loop crashed, restarting", String("loop", name),
                  String("panic", common::DescribeException(std::current_exception())));
    }
  }
}

bool Handler::sleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(sleep_mutex_);
  // The condition is constantly false, so spurious wake-ups are absorbed and the wait ends at the
  // deadline or on a stop request.
  sleep_wake_.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

// Waits while the queue is full, and so do the notifications built on it, on whatever thread
// delivers them.
void Handler::Broadcast(WebSocketEvent event) { queue_->Push(std::move(event)); }

void Handler::NotifyReconnectRequired(const std::string& reason, const std::string& message) {
  log_->Info("Reconnect required notification received", String("reason", reason), String("message", message));
  Broadcast(NewReconnectRequiredEvent(reason, message));
}

void Handler::NotifyStatusChange(const engine::Status& status) { Broadcast(NewStatusEvent(StatusInfoFrom(status))); }

std::size_t Handler::ClientCount() const {
  std::lock_guard lock(clients_mutex_);
  return clients_.size();
}

// --- loops ---

void Handler::broadcastLoop() {
  // Pop yields nothing only once the queue is closed, which ends the loop normally.
  while (std::optional<WebSocketEvent> event = queue_->Pop()) {
    // Held during the writes, so clients neither register nor leave in the middle of an event.
    // Each write is bounded by write_timeout plus the abort wait, which limits how long one stuck
    // client delays the others.
    std::lock_guard lock(clients_mutex_);
    if (clients_.empty()) continue;  // no history: nobody is listening
    const auto text = std::make_shared<const std::string>(Encode(*event));
    // A copy: clients whose write fails leave the set during the walk.
    const std::vector<std::shared_ptr<WebSocketConnection>> targets = clients_;
    for (const auto& client : targets) sendToClientLocked(client, event->event, text);
  }
}

void Handler::heartbeatLoop(std::stop_token stop) {
  // Sleeps first, so the first heartbeat comes one full interval after the start.
  while (sleepUntil(stop, std::chrono::steady_clock::now() + timings_.heartbeat_interval)) {
    Broadcast(NewHeartbeatEvent());
  }
}

namespace {
// The next due time of a periodic timer; after a late wake-up it restarts from now instead of
// firing the missed periods in a burst.
std::chrono::steady_clock::time_point NextDue(std::chrono::steady_clock::time_point due,
                                              std::chrono::milliseconds period,
                                              std::chrono::steady_clock::time_point now) {
  // With a period of 1 s and a due time of 10 s, waking at 10.2 s gives 11 s, while waking at 13.5
  // s gives 14.5 s instead of three events in a row.
  due += period;
  return due <= now ? now + period : due;
}
}  // namespace

void Handler::serverUpdateLoop(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // Traffic needs only the connection manager; the list and current server need the directory.
  const bool with_directory = server_manager_ != nullptr;
  // The first list goes out at once rather than after a whole interval. After a crash runLoop
  // enters here again, so the list is sent anew while the callbacks are registered only once.
  if (with_directory) {
    fetchAndBroadcastServers();
    registerDirectoryCallbacks();
  }
  const Clock::time_point start = Clock::now();
  Clock::time_point next_servers = start + timings_.servers_interval;
  Clock::time_point next_conn_server = start + timings_.conn_server_interval;
  Clock::time_point next_traffic = start + timings_.traffic_interval;
  for (;;) {
    // Without a directory the other two due times are never advanced; including them would make
    // each sleep end at once after they pass.
    Clock::time_point next = next_traffic;
    if (with_directory) next = std::min({next, next_servers, next_conn_server});
    if (!sleepUntil(stop, next)) return;
    // One reading of the clock serves all three checks, so timers that fall due together are
    // handled in a single pass.
    const Clock::time_point now = Clock::now();
    if (with_directory && now >= next_servers) {
      fetchAndBroadcastServers();
      next_servers = NextDue(next_servers, timings_.servers_interval, now);
    }
    if (with_directory && now >= next_conn_server) {
      broadcastConnServer();
      next_conn_server = NextDue(next_conn_server, timings_.conn_server_interval, now);
    }
    if (now >= next_traffic) {
      broadcastTraffic();
      next_traffic = NextDue(next_traffic, timings_.traffic_interval, now);
    }
  }
}

void Handler::fetchAndBroadcastServers() {
  const std::vector<directory::Server> servers = server_manager_->GetServers();
  const common::Result<directory::Server> default_server = server_manager_->GetDefaultServer();
  std::vector<ServerInfo> infos = convertServersToAPI(servers);
  // Without a default server the flags stay as the conversion set them; with one, the flag is set
  // where the id matches and cleared elsewhere.
  if (default_server) {
    for (ServerInfo& info : infos) info.is_default = info.id == default_server->id;
  }
  Broadcast(NewServersEvent(infos));
}

void Handler::broadcastConnServer() {
  // Nothing is sent while there is no current server.
  if (const std::optional<directory::Server> current = server_manager_->GetCurrentConnectionServer()) {
    Broadcast(NewConnServerEvent(convertServerToAPI(*current)));
  }
}

void Handler::broadcastTraffic() {
  engine::Manager* manager = connection_manager_.load();
  if (manager == nullptr) return;
  // Refreshes the speeds before they are read, so the event does not carry those of the previous
  // round.
  manager->UpdateTrafficSpeed();
  const engine::TrafficStats stats = manager->GetTrafficStats();
  // Silent until something has been transferred. Once a total is above zero, events go on even at
  // speed zero, so the UI sees the speed fall back.
  if (stats.total_upload > 0 || stats.total_download > 0 || stats.upload_speed > 0 || stats.download_speed > 0) {
    Broadcast(NewTrafficEvent(stats.upload_speed, stats.download_speed, stats.total_upload, stats.total_download));
  }
}

void Handler::registerDirectoryCallbacks() {
  // The flag is set before registering, so a restarted loop does not register a second pair and
  // send each list twice.
  if (std::exchange(directory_callbacks_registered_, true)) return;
  // These callbacks stay registered after the handler is gone (the ping-results list is
  // process-wide), so they hold the queue, never the handler; a closed queue drops at once.
  const std::weak_ptr<EventQueue> queue = queue_;
  directory::RegisterPingResultsCallback([queue](const std::vector<directory::Server>& servers) {
    // Once the handler and its queue are gone, lock() gives null and the results are dropped.
    if (const auto events = queue.lock()) events->Push(NewPingResultsEvent(convertServersToAPI(servers)));
  });
  server_manager_->RegisterUpdateCallback([queue](const std::vector<directory::Server>& servers) {
    if (const auto events = queue.lock()) {
      // The list is queued ahead of "ping_complete", so clients already have the new data when
      // they are told the round is over.
      events->Push(NewServersEvent(convertServersToAPI(servers)));
      events->Push(NewWebSocketEvent("ping_complete"));
    }
  });
}

// --- clients ---

void Handler::ServeHTTP(beast::tcp_stream stream, http::request<http::string_body> request,
                        ConnectionAdmission::Ticket places) {
  // The handler keeps its own time limits from here on.
  stream.expires_never();
  auto connection = std::make_shared<WebSocketConnection>(std::move(stream), std::move(request), std::move(places));
  std::lock_guard lock(tasks_mutex_);
  // Checked under the mutex CloseClients uses to clear it, so no thread can start after the tasks
  // were taken for joining.
  if (!accepting_) {
    connection->Close();
    return;
  }
  // Threads of past connections are joined whenever a new one arrives, which keeps the list from
  // growing with each connection ever served.
  reapFinishedTasksLocked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // An exception leaving a std::thread would end the process, so it is caught here and the client
  // removed and closed.
  std::thread thread([this, connection, finished] {
    try {
      serveClient(connection);
    } catch (...) {
      log_->Error("WebSocket client task crashed", String("panic", common::DescribeException(std::current_exception())));
      std::lock_guard clients(clients_mutex_);
      removeClientLocked(connection);
      connection->Close();
    }
    // Set as the very last step, so a join after seeing it waits only for the thread to exit.
    finished->store(true);
  });
  client_tasks_.push_back(ClientTask{connection, finished, std::move(thread)});
}

void Handler::reapFinishedTasksLocked() {
  std::erase_if(client_tasks_, [](ClientTask& task) {
    if (!task.finished->load()) return false;
    // Destroying a joinable std::thread terminates the process, so the join has to come before the
    // erasure.
    task.thread.join();
    return true;
  });
}

void Handler::CloseClients() {
  std::vector<ClientTask> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    // Refusing new clients and taking the list happen under one lock. The joins below then run
    // without it, so a ServeHTTP call arriving meanwhile can return.
    accepting_ = false;
    tasks.swap(client_tasks_);
  }
  {
    std::lock_guard lock(clients_mutex_);
    // Registered clients get a proper close frame, one after another, each with up to
    // kCloseTimeout to answer. The lock keeps event writes out while the frame is sent.
    for (const auto& client : clients_) client->CloseGoingAway();
  }
  // Connections still upgrading, and any that registered meanwhile.
  for (ClientTask& task : tasks) task.connection->Close();
  // clients_mutex_ must be free here, because serveClient takes it to remove its client before the
  // thread ends.
  for (ClientTask& task : tasks) task.thread.join();
}

common::Error Handler::upgrade(WebSocketConnection& connection) {
  const http::request<http::string_body>& request = connection.Request();
  // The checks run before the handshake, while an HTTP status can still be sent. Each refusal
  // answers the client and returns an error; closing the socket is left to serveClient.
  if (!websocket::is_upgrade(request)) {
    (void)connection.Refuse(http::status::bad_request, timings_.write_timeout);
    return common::MakeError("request is not a WebSocket handshake");
  }
  // A browser page may reach a loopback port too: its requests carry a foreign Host (DNS
  // rebinding) or Origin header, and both are refused.
  const std::string host = Lower(request[http::field::host]);
  if (!IsLoopbackHost(host)) {
    (void)connection.Refuse(http::status::forbidden, timings_.write_timeout);
    return common::MakeError("request host is not a loopback name");
  }
  // A request without an Origin header passes, as clients other than browsers commonly send none.
  if (const auto origin = request.find(http::field::origin); origin != request.end()) {
    if (OriginHost(origin->value()) != host) {
      (void)connection.Refuse(http::status::forbidden, timings_.write_timeout);
      return common::MakeError("request origin not allowed");
    }
  }
  if (authorize_) {
    if (common::Error refused = authorize_(connection.Local(), connection.Remote()).refusal) {
      log_->Warn("Refused WebSocket caller", Field{"error", refused}, String("remote_addr", connection.RemoteAddress()));
      (void)connection.Refuse(http::status::forbidden, timings_.write_timeout);
      return common::WrapError("caller not allowed", refused);
    }
  }
  if (beast::error_code ec = connection.Accept(timings_.write_timeout)) {
    return common::MakeError("handshake failed: " + ec.message());
  }
  return common::Error();
}

void Handler::serveClient(const std::shared_ptr<WebSocketConnection>& connection) {
  log_->Info("WebSocket connection request received", String("remote_addr", connection->RemoteAddress()),
             String("user_agent", std::string(connection->Request()[http::field::user_agent])));
  if (common::Error error = upgrade(*connection)) {
    log_->Error("Failed to upgrade to WebSocket", Field{"error", error}, String("remote_addr", connection->RemoteAddress()));
    connection->Close();
    return;
  }
  // Read before the client lock: the engine may be waiting for the queue while holding its own.
  std::optional<StatusInfo> status;
  // Without a connection manager the client is registered but gets no initial status.
  if (engine::Manager* manager = connection_manager_.load()) status = StatusInfoFrom(manager->GetStatus());
  {
    std::lock_guard lock(clients_mutex_);
    clients_.push_back(connection);
    log_->Info("WebSocket client registered", Int("clients", static_cast<std::int64_t>(clients_.size())));
    // Under the same lock as the registration, so the status comes before any broadcast event.
    if (status && !sendToClientLocked(connection, "status",
                                      std::make_shared<const std::string>(Encode(NewStatusEvent(*status))))) {
      // The failed send has already closed and removed the client, so nothing is left to undo.
      return;
    }
  }

  beast::error_code ec;
  // Messages are dropped, but reading has to go on: Beast handles the client's ping and close
  // frames during a read. The first error of any kind ends the loop.
  do {
    ec = connection->ReadAndDiscard();
  } while (!ec);

  // Tested first, because a close from this side also ends the read with an error, which would
  // otherwise be logged as the client's doing.
  if (connection->ClosedByServer()) {
    log_->Info("WebSocket connection closed", String("reason", "closed by server"));
  } else if (ec == websocket::error::closed) {
    const std::uint16_t code = connection->CloseCode();
    // A normal closure is as expected as "going away".
    if (code == websocket::close_code::going_away || code == websocket::close_code::normal) {
      log_->Info("WebSocket connection closed", Int("code", code));
    } else {
      log_->Error("WebSocket read error", String("error", ec.message()), Int("code", code));
    }
  } else if (IsAbnormalClose(ec)) {
    log_->Info("WebSocket connection closed", Int("code", 1006), String("error", ec.message()));
  } else {
    log_->Error("WebSocket read error", String("error", ec.message()));
  }
  // Harmless if a failed write has removed the client already; the removal then finds nothing.
  std::lock_guard lock(clients_mutex_);
  removeClientLocked(connection);
}

bool Handler::sendToClientLocked(const std::shared_ptr<WebSocketConnection>& connection, const std::string& event_name,
                                 const std::shared_ptr<const std::string>& text) {
  // The caller must hold clients_mutex_. This also keeps writes to one connection apart, as Beast
  // allows only one at a time.
  const beast::error_code ec = connection->Write(text, timings_.write_timeout);
  if (!ec) return true;
  log_->Error("Failed to send WebSocket event", String("event", event_name), String("error", ec.message()),
              String("remote_addr", connection->RemoteAddress()));
  removeClientLocked(connection);
  return false;
}

bool Handler::removeClientLocked(const std::shared_ptr<WebSocketConnection>& connection) {
  const auto found = std::find(clients_.begin(), clients_.end(), connection);
  // Closed even when not registered, which covers a client that failed before it joined the set.
  // The result says only whether it was in the set.
  connection->Close();
  if (found == clients_.end()) return false;
  clients_.erase(found);
  log_->Info("WebSocket client disconnected", Int("clients", static_cast<std::int64_t>(clients_.size())));
  return true;
}

}  // namespace zelvane::api
