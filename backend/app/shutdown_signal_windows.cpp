#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/shutdown_signal.h"

namespace zelvane::app {
namespace {

// The console's handler and the window procedure take no context of ours: they reach the one live
// ShutdownSignal here.
std::mutex g_mutex;
std::condition_variable g_changed;
ShutdownSignal* g_active = nullptr;
std::string g_signal;       // the first signal's name, empty until one arrives
bool g_in_service = false;  // session 0: the process runs as a service

// The system's own limit for a handler of a close is about 5 s and for a shutdown about 20 s;
// waiting longer changes nothing.
constexpr auto kHoldLimit = std::chrono::seconds(20);
constexpr wchar_t kWindowClass[] = L"ZelvaneServiceShutdown";

// Records a terminate and, for as long as the run is shutting down, keeps the caller (and with it
// the system's end of the session) waiting.
void TerminateAndHold(std::unique_lock<std::mutex>& lock) {
  if (g_signal.empty()) g_signal = "terminated";
  g_changed.notify_all();
  g_changed.wait_for(lock, kHoldLimit, [] { return g_active == nullptr; });
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  const bool terminate = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!interrupt && !terminate) return FALSE;
  std::unique_lock lock(g_mutex);
  // A service hears every user's log-off and the system's shutdown; the service manager stops it.
  const bool for_service = event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (g_active == nullptr || (g_in_service && for_service)) return FALSE;
  if (interrupt) {
    if (g_signal.empty()) g_signal = "interrupt";
    g_changed.notify_all();
  } else {
    TerminateAndHold(lock);
  }
  return TRUE;
}

// A program of the GUI subsystem (this one) hears log-off and shutdown as messages to its top-level
// windows, not as console events; a hidden window takes them. The session ends once the window
// procedure returns from WM_ENDSESSION.
LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    std::unique_lock lock(g_mutex);
    if (wparam == TRUE && g_active != nullptr) TerminateAndHold(lock);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Makes the window and runs its messages until WM_QUIT; `made` gets the thread's id once its queue
// exists (0 when there is no window, and the thread ends).
void RunSessionWindow(std::promise<DWORD>& made) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = OnWindowMessage;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassW(&window_class);
  HWND window = ::CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
  made.set_value(window != nullptr ? ::GetCurrentThreadId() : 0);
  if (window == nullptr) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  ::DestroyWindow(window);
}

}  // namespace

struct ShutdownSignal::Impl {
  std::thread session_window;
  DWORD session_window_thread = 0;  // its id while the window is there
};

ShutdownSignal::ShutdownSignal() : impl_(std::make_unique<Impl>()) {
  DWORD session = 1;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  {
    std::lock_guard lock(g_mutex);
    g_active = this;
    g_signal.clear();
    g_in_service = session == 0;
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  if (session != 0) {
    std::promise<DWORD> made;
    impl_->session_window = std::thread(RunSessionWindow, std::ref(made));
    impl_->session_window_thread = made.get_future().get();
  }
}

ShutdownSignal::~ShutdownSignal() {
  {
    std::lock_guard lock(g_mutex);
    if (g_active == this) g_active = nullptr;  // one run at a time; a newer one keeps its place
  }
  g_changed.notify_all();  // a held close, log-off or shutdown may now let the process end
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  if (impl_->session_window_thread != 0) ::PostThreadMessageW(impl_->session_window_thread, WM_QUIT, 0, 0);
  if (impl_->session_window.joinable()) impl_->session_window.join();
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
