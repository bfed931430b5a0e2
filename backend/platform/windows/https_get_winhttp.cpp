// HTTPS through WinHTTP, so that certificates are checked by the system against its own trusted
// roots. Like the Beast client on Linux it uses no proxy, follows no redirect and keeps no
// connection, and it words the common failures as Asio does, so a cause reads the same on both.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "directory/https_get.h"

namespace zelvane::directory {
namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  explicit Handle(HINTERNET handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Forget() { handle_ = nullptr; }  // closed elsewhere

 private:
  HINTERNET handle_;
};

// WinHTTP's own time limits apply to each step (and each read) anew; the deadline is for the whole
// request. At the deadline this closes the request, which ends the step that waits with an error
// (Wine's WinHTTP does not end a waiting step so, hence the worker thread of HttpsGet).
class DeadlineWatch {
 public:
  DeadlineWatch(Handle& request, Clock::time_point deadline)
      : request_(request), thread_([this, deadline] { Watch(deadline); }) {}
  ~DeadlineWatch() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (expired_) request_.Forget();
  }
  bool Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  void Watch(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_until(lock, deadline, [this] { return finished_; })) return;
    expired_ = true;
    ::WinHttpCloseHandle(request_.get());
  }

  Handle& request_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool expired_ = false;
  std::thread thread_;
};

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The causes a user meets, in Asio's and OpenSSL's words; others by number.
std::string WinHttpMessage(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The socket was closed due to a timeout";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Host not found (authoritative)";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection reset by peer";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate verify failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    default: return "WinHTTP error " + std::to_string(code);
  }
}

// What is left of the deadline, in the milliseconds WinHTTP's time limits take; at least 1.
int RemainingMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7FFFFFFF));
}

// The request's answer, read under `watch`: a step ended by the deadline reports the timeout.
common::Result<std::string> Exchange(HINTERNET request, DeadlineWatch& watch) {
  const auto failure = [&watch](const char* context) {
    const DWORD code = watch.Expired() ? ERROR_WINHTTP_TIMEOUT : ::GetLastError();
    return common::WrapError(context, common::MakeError(WinHttpMessage(code)));
  };
  if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request, nullptr)) {
    return failure(kFetchFailed);
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failure(kFetchFailed);
  }
  if (status != 200) return common::MakeError("server returned non-OK status: " + std::to_string(status));

  const common::Error too_large = common::WrapError(kBodyFailed, common::MakeError("body limit exceeded"));
  DWORD length = 0;
  size = sizeof length;
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
      length > kBodyLimit) {
    return too_large;
  }
  std::string body;
  char chunk[16 * 1024];
  while (true) {
    DWORD read = 0;
    if (!::WinHttpReadData(request, chunk, sizeof chunk, &read)) return failure(kBodyFailed);
    if (read == 0) break;
    if (body.size() + read > kBodyLimit) return too_large;
    body.append(chunk, read);
  }
  return body;
}

common::Error SetupFailure() {
  return common::WrapError(kFetchFailed, common::MakeError(WinHttpMessage(::GetLastError())));
}

common::Result<std::string> Fetch(const RequestUrl& url, Clock::time_point deadline, bool skip_verify) {
  Handle session(::WinHttpOpen(Widen(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return SetupFailure();
  const int limit = RemainingMilliseconds(deadline);
  ::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
  // An IPv6 address is written in brackets where a host name would stand.
  const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  Handle connection(::WinHttpConnect(session.get(), Widen(host).c_str(),
                                     static_cast<INTERNET_PORT>(std::stoi(url.port)), 0));
  if (!connection) return SetupFailure();
  const wchar_t* accept[] = {L"application/json", nullptr};
  Handle request(::WinHttpOpenRequest(connection.get(), L"GET", Widen(url.target).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, accept, WINHTTP_FLAG_SECURE));
  if (!request) return SetupFailure();
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (skip_verify) {
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
  }
  DeadlineWatch watch(request, deadline);
  return Exchange(request.get(), watch);
}

}  // namespace

// The fetch runs on a thread of its own, which the caller leaves behind at the deadline should the
// closed request not end the step it waits in; the thread then ends by itself.
common::Result<std::string> HttpsGet(const RequestUrl& url, Clock::time_point deadline, bool skip_verify) {
  auto outcome = std::make_shared<std::promise<common::Result<std::string>>>();
  std::future<common::Result<std::string>> result = outcome->get_future();
  std::thread([outcome, url, deadline, skip_verify] {
    // Nothing may escape a detached thread: it would end the process with the host's network changed.
    try {
      outcome->set_value(Fetch(url, deadline, skip_verify));
    } catch (const std::exception& error) {
      outcome->set_value(common::WrapError(kFetchFailed, common::MakeError(error.what())));
    }
  }).detach();
  // A little past the deadline, so that the fetch's own timeout, naming its step, comes first.
  if (result.wait_until(deadline + std::chrono::milliseconds(200)) != std::future_status::ready) {
    return common::WrapError(kFetchFailed, common::MakeError(WinHttpMessage(ERROR_WINHTTP_TIMEOUT)));
  }
  return result.get();
}

}  // namespace zelvane::directory
