#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/shutdown_signal.h"

namespace zelvane::app {
namespace {

// The console's handler takes no context of ours: it reaches the one live ShutdownSignal here.
std::mutex g_mutex;
std::condition_variable g_changed;
ShutdownSignal* g_active = nullptr;
std::string g_signal;          // the first signal's name, empty until one arrives
bool g_in_service = false;     // session 0: the process runs as a service

// The system's own limit for a handler of a close is about 5 s and for a shutdown about 20 s;
// waiting longer changes nothing.
constexpr auto kHoldLimit = std::chrono::seconds(20);

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  const bool terminate = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!interrupt && !terminate) return FALSE;
  std::unique_lock lock(g_mutex);
  // A service hears every user's log-off and the system's shutdown; the service manager stops it.
  const bool for_service = event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (g_active == nullptr || (g_in_service && for_service)) return FALSE;
  if (g_signal.empty()) g_signal = interrupt ? "interrupt" : "terminated";
  g_changed.notify_all();
  if (terminate) g_changed.wait_for(lock, kHoldLimit, [] { return g_active == nullptr; });
  return TRUE;
}

}  // namespace

struct ShutdownSignal::Impl {};

ShutdownSignal::ShutdownSignal() {
  DWORD session = 1;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  std::lock_guard lock(g_mutex);
  g_active = this;
  g_signal.clear();
  g_in_service = session == 0;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ShutdownSignal::~ShutdownSignal() {
  {
    std::lock_guard lock(g_mutex);
    g_active = nullptr;
  }
  g_changed.notify_all();  // a held close, log-off or shutdown may now let the process end
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

std::string ShutdownSignal::Wait(std::stop_token stop, const common::LoggerPtr& log) {
  std::stop_callback on_cancel(stop, [] {
    std::lock_guard lock(g_mutex);
    g_changed.notify_all();
  });
  std::unique_lock lock(g_mutex);
  g_changed.wait(lock, [&] { return !g_signal.empty() || stop.stop_requested(); });
  if (!g_signal.empty()) {
    log->Info("Received signal, shutting down", common::String("signal", g_signal));
    return "signal: " + g_signal;
  }
  log->Info("Service context cancelled, shutting down");
  return "service context cancelled";
}

}  // namespace zelvane::app
