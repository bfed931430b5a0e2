// HTTPS through WinHTTP, so that certificates are checked by the system against its own trusted
// roots. Like the Beast client on Linux it uses no proxy, follows no redirect and keeps no
// connection; the same texts come out for the same failures.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <string>

#include "directory/https_get.h"

namespace zelvane::directory {
namespace {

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

 private:
  HINTERNET handle_;
};

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The causes a user meets, in the words the Linux client uses for them; others by number.
std::string WinHttpMessage(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the host name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate verify failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    default: return "WinHTTP error " + std::to_string(code);
  }
}

common::Error Failure(const char* context) {
  return common::WrapError(context, common::MakeError(WinHttpMessage(::GetLastError())));
}

// What is left of the deadline, in the milliseconds WinHTTP's time limits take; at least 1.
int RemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7FFFFFFF));
}

bool Expired(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() >= deadline; }

}  // namespace

common::Result<std::string> HttpsGet(const RequestUrl& url, std::chrono::steady_clock::time_point deadline,
                                     bool skip_verify) {
  Handle session(::WinHttpOpen(Widen(kUserAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return Failure(kFetchFailed);
  const int limit = RemainingMilliseconds(deadline);
  ::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
  // An IPv6 address is written in brackets where a host name would stand.
  const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  Handle connection(::WinHttpConnect(session.get(), Widen(host).c_str(),
                                     static_cast<INTERNET_PORT>(std::stoi(url.port)), 0));
  if (!connection) return Failure(kFetchFailed);
  const wchar_t* accept[] = {L"application/json", nullptr};
  Handle request(::WinHttpOpenRequest(connection.get(), L"GET", Widen(url.target).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, accept, WINHTTP_FLAG_SECURE));
  if (!request) return Failure(kFetchFailed);
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (skip_verify) {
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
  }
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return Failure(kFetchFailed);
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Failure(kFetchFailed);
  }
  if (status != 200) return common::MakeError("server returned non-OK status: " + std::to_string(status));

  const common::Error too_large = common::WrapError(kBodyFailed, common::MakeError("body limit exceeded"));
  DWORD length = 0;
  size = sizeof length;
  if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
      length > kBodyLimit) {
    return too_large;
  }
  std::string body;
  char chunk[16 * 1024];
  while (true) {
    if (Expired(deadline)) return common::WrapError(kBodyFailed, common::MakeError("timed out"));
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), chunk, sizeof chunk, &read)) return Failure(kBodyFailed);
    if (read == 0) break;
    if (body.size() + read > kBodyLimit) return too_large;
    body.append(chunk, read);
  }
  return body;
}

}  // namespace zelvane::directory
