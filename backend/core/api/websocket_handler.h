#pragma once

// The WebSocket event channel: every connected UI client gets the current status first and then
// every event pushed into the broadcast queue, in queue order. Producers (HTTP handlers, the
// connection engine through StatusNotifier, the handler's own loops, the directory's callbacks)
// only enqueue; the broadcast loop is the one writer of broadcast events.
//
// Threads: the broadcast loop, the heartbeat loop, the server update loop, and one task per client
// that upgrades the connection and then reads (and drops) what the client sends. The sockets
// themselves live on the WebSocket server's io_context; these tasks start operations there and wait
// for them, so a write can be given up after the write time-out.
//
// Locks: `clients_mutex_` guards the client set and is held during every write to a client, so a
// connection never has two writers and the set never changes while it is walked. A client that
// does not take a write within the write time-out is dropped, which bounds how long it can hold up
// the others. `tasks_mutex_` guards the list of client tasks; it is never held while waiting.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/connection_admission.h"
#include "api/events.h"
#include "api/request_guard.h"
#include "common/logger.h"
#include "engine/engine_types.h"

namespace zelvane::directory {
class Manager;
}
namespace zelvane::engine {
class Manager;
}

namespace zelvane::api {

// The periods of the handler's loops and the write time-out; tests shorten them.
struct WebSocketTimings {
  std::chrono::milliseconds heartbeat_interval{std::chrono::seconds(30)};
  std::chrono::milliseconds servers_interval{std::chrono::seconds(30)};
  std::chrono::milliseconds conn_server_interval{std::chrono::seconds(5)};
  std::chrono::milliseconds traffic_interval{std::chrono::seconds(1)};
  // How long one write to one client may take before that client is dropped.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(15)};
};

// Broadcast queue capacity; producers wait while it is full.
inline constexpr std::size_t kBroadcastQueueCapacity = 256;
// Read and write buffer sizes of one connection.
inline constexpr std::size_t kWebSocketBufferSize = 1024;
// The UI sends only short keep-alive texts; anything longer than this ends the connection.
inline constexpr std::size_t kMaxClientMessage = 64 * 1024;

// A bounded, closable FIFO of events. Shared with the directory's callbacks, which may outlive the
// handler: after Close every Push returns at once.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}
  // Waits while the queue is full; drops the event when the queue is closed.
  void Push(WebSocketEvent event);
  // The oldest event; none once the queue is closed.
  std::optional<WebSocketEvent> Pop();
  void Close();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<WebSocketEvent> events_;
  bool closed_ = false;
};

class WebSocketConnection;

class Handler final : public EventBroadcaster, public engine::StatusNotifier {
 public:
  // `log` is narrowed to module "websocket". `server_manager` may be null (no server events).
  // `authorize`, when set, is asked about the endpoints of every connection before the upgrade.
  Handler(common::LoggerPtr log, directory::Manager* server_manager, WebSocketTimings timings = {},
          CallerAuthorizer authorize = {});
  // Stops the handler. The server manager and connection manager must still exist.
  ~Handler() override;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Stores the connection manager and makes this handler its status notifier (which queues the
  // current status at once). The manager must outlive the handler's loops (call Stop first).
  void SetConnectionManager(engine::Manager* manager);

  // Starts the broadcast, heartbeat and server update loops. A second call does nothing.
  void Start();
  // Ends the loops, frees waiting producers, closes every client (close code 1001) and waits for
  // all of the handler's tasks. Later Broadcasts return at once; new connections are closed.
  // Returns after at most one write time-out plus a second per client.
  void Stop();

  // Queues an event for every client; waits while the queue is full (not after Stop).
  void Broadcast(WebSocketEvent event) override;
  void NotifyReconnectRequired(const std::string& reason, const std::string& message) override;
  void NotifyStatusChange(const engine::Status& status) override;

  // Serves one request for the channel's path whose header has been read. Returns at once: the
  // upgrade and the client's life run on a task of their own. Called on the server's io_context,
  // which must keep running until CloseClients has returned. `places` are held as long as the
  // connection lives.
  void ServeHTTP(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request,
                 ConnectionAdmission::Ticket places = {});

  // Refuses new connections, closes the open ones and waits for their tasks. The server calls it
  // before its io_context stops; Stop calls it too.
  void CloseClients();

  std::size_t ClientCount() const;

 private:
  void broadcastLoop();
  void heartbeatLoop(std::stop_token stop);
  void serverUpdateLoop(std::stop_token stop);
  void fetchAndBroadcastServers();
  void broadcastConnServer();
  void broadcastTraffic();
  void registerDirectoryCallbacks();
  // Runs one loop; a crash is logged and the loop starts again until `stop`.
  void runLoop(const char* name, std::stop_token stop, const std::function<void()>& body);

  void serveClient(const std::shared_ptr<WebSocketConnection>& connection);
  common::Error upgrade(WebSocketConnection& connection);
  // With clients_mutex_ held: writes one event text; on failure the client is dropped.
  bool sendToClientLocked(const std::shared_ptr<WebSocketConnection>& connection, const std::string& event_name,
                          const std::shared_ptr<const std::string>& text);
  // With clients_mutex_ held: takes the client out of the set and closes it; false when it was not in it.
  bool removeClientLocked(const std::shared_ptr<WebSocketConnection>& connection);
  // With tasks_mutex_ held: joins the tasks of clients that have gone.
  void reapFinishedTasksLocked();
  // Waits until `deadline` or `stop`; false when stopped.
  bool sleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

  common::LoggerPtr log_;
  directory::Manager* const server_manager_;
  const WebSocketTimings timings_;
  const CallerAuthorizer authorize_;
  std::atomic<engine::Manager*> connection_manager_{nullptr};

  const std::shared_ptr<EventQueue> queue_;

  mutable std::mutex clients_mutex_;
  std::vector<std::shared_ptr<WebSocketConnection>> clients_;

  struct ClientTask {
    std::shared_ptr<WebSocketConnection> connection;
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
  };
  std::mutex tasks_mutex_;
  std::vector<ClientTask> client_tasks_;
  bool accepting_ = true;  // under tasks_mutex_

  std::mutex lifecycle_mutex_;
  bool started_ = false;
  bool stopped_ = false;
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_wake_;
  std::vector<std::jthread> loops_;
  // The server update loop starts again after a crash; the directory keeps what it registered.
  bool directory_callbacks_registered_ = false;  // server update loop only
};

}  // namespace zelvane::api
