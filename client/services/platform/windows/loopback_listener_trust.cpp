/*
 * Decides whether the process listening on a loopback port is the installed backend, judged by its
 * program file and its elevation. Check collects the listeners from the system's IPv4 and IPv6
 * tables, Judge opens a listener's process and reads the tables again, and JudgeProcess compares
 * the image and looks at the token. The handle has to be open before the second read, since only
 * then does the id stay with one process. OfProcess skips the socket part and judges a process by
 * its id. Where the system gives no answer, the result carries a reason text.
 */
#include "services/platform/windows/loopback_listener_trust.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/error.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

namespace win = platform::windows;
using Verdict = LoopbackListenerTrust::Verdict;

// Judge looks for an equal listener in the second table read, so all three fields must match; a
// socket closed and opened anew on the same endpoint by the same process differs in `created`.
struct Listener {
  std::string endpoint;   // "127.0.0.1:56543", "[::]:56543"
  DWORD process_id = 0;
  long long created = 0;  // FILETIME ticks of the socket's creation; 0 when the table has none
  bool operator==(const Listener&) const = default;
};

// The table's ports are in network order in the low 16 bits.
bool SamePort(DWORD table_port, std::uint16_t port) { return ::ntohs(static_cast<u_short>(table_port)) == port; }

bool TakesLoopbackV4(const unsigned char* v4) {
  static constexpr unsigned char kLoopback[4] = {127, 0, 0, 1};
  return std::memcmp(v4, kLoopback, 4) == 0 || (v4[0] | v4[1] | v4[2] | v4[3]) == 0;
}

bool TakesLoopbackV6(const unsigned char* v6) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kMapped, sizeof kMapped) == 0) return TakesLoopbackV4(v6 + 12);
  return std::all_of(v6, v6 + 16, [](unsigned char byte) { return byte == 0; });
}

std::string Endpoint(int family, const void* address, std::uint16_t port) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, address, text, sizeof text);
  return family == AF_INET6 ? "[" + std::string(text) + "]:" + std::to_string(port)
                            : std::string(text) + ":" + std::to_string(port);
}

common::Result<std::vector<std::byte>> ListenerTable(ULONG family) {
  std::vector<std::byte> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the size query and the read.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    // The first round has size 0 and so only learns the size needed; the one byte keeps data()
    // from being null. That leaves three rounds for a table that grows, each with the size the
    // call before reported.
    buffer.resize(std::max<DWORD>(size, 1));
    result = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_MODULE_LISTENER, 0);
  }
  if (result != NO_ERROR) return common::WrapError("cannot read the TCP listener table", win::WindowsError(result));
  return buffer;
}

// Every LISTEN socket of either family that a connection to 127.0.0.1:`port` could reach.
common::Result<std::vector<Listener>> LoopbackListeners(std::uint16_t port) {
  std::vector<Listener> listeners;
  const auto v4 = ListenerTable(AF_INET);
  // One unreadable family fails the whole query, since a list with half the listeners could hide
  // the one that answers.
  if (!v4) return v4.GetError();
  const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_MODULE*>(v4->data());
  for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_MODULE& row = table4->table[i];
    const auto* address = reinterpret_cast<const unsigned char*>(&row.dwLocalAddr);
    if (row.dwState != MIB_TCP_STATE_LISTEN || !SamePort(row.dwLocalPort, port) || !TakesLoopbackV4(address)) continue;
    listeners.push_back({Endpoint(AF_INET, address, port), row.dwOwningPid, row.liCreateTimestamp.QuadPart});
  }
  const auto v6 = ListenerTable(AF_INET6);
  if (!v6) return v6.GetError();
  const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_MODULE*>(v6->data());
  for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_MODULE& row = table6->table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN || !SamePort(row.dwLocalPort, port) || !TakesLoopbackV6(row.ucLocalAddr)) {
      continue;
    }
    listeners.push_back({Endpoint(AF_INET6, row.ucLocalAddr, port), row.dwOwningPid, row.liCreateTimestamp.QuadPart});
  }
  return listeners;
}

// Whether `process` was started after the socket was made: then it took the id of the socket's
// maker, which ended (the socket living on in a process it was passed to).
bool StartedAfter(HANDLE process, const Listener& listener) {
  FILETIME created{}, exited{}, kernel{}, user{};
  // Without a creation time or the process times there is no sign that the id was reused, so the
  // answer is false.
  if (listener.created == 0 || !::GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  // A FILETIME is two 32-bit halves: high 1 and low 5 make 4294967301. The cast to 64 bits has to
  // come first, as a 32-bit value cannot be shifted by 32.
  const auto started = static_cast<long long>((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                              created.dwLowDateTime);
  return started > listener.created;
}

std::optional<std::wstring> ImageOf(HANDLE process) {
  std::wstring image(32768, L'\0');
  // Goes in as the buffer's size and comes back as the length without the terminator.
  auto length = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(process, 0, image.data(), &length)) return std::nullopt;
  image.resize(length);
  return image;
}

// nullopt means the token could not be read, which JudgeProcess keeps apart from a plain "not
// elevated": the first only gets a reason, the second is Other.
std::optional<bool> IsElevated(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  if (!read) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

// The full form of a path ("C:/a/../b" → "C:\b"), as the system reports images.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the path cannot be expanded, the given text is compared as it stands.
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // TRUE ignores case; the comparison is ordinal, so the user's locale does not change it.
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The verdict on an open process, `where` naming the socket in the texts.
LoopbackListenerTrust JudgeProcess(HANDLE process, DWORD process_id, const std::string& where,
                                   const std::wstring& expected) {
  LoopbackListenerTrust trust;
  trust.process_id = process_id;
  const std::string who = "process " + std::to_string(process_id);
  const std::optional<std::wstring> image = ImageOf(process);
  if (!image) {
    trust.reason = "cannot read the program of " + who + where + ": " + win::SystemMessage(::GetLastError());
    return trust;
  }
  trust.image = win::ToUtf8(*image);
  const std::string named = who + " (" + trust.image + ")" + where;
  if (!SamePath(*image, expected)) {
    trust.verdict = Verdict::Other;
    trust.reason = named + " is not the installed backend " + win::ToUtf8(expected);
    return trust;
  }
  // The right file is not enough: the backend's own program running without elevation is Other
  // too.
  const std::optional<bool> elevated = IsElevated(process);
  if (!elevated) {
    trust.reason = "cannot read the token of " + named + ": " + win::SystemMessage(::GetLastError());
  } else if (!*elevated) {
    trust.verdict = Verdict::Other;
    trust.reason = named + " does not run elevated";
  } else {
    trust.verdict = Verdict::Backend;
  }
  return trust;
}

LoopbackListenerTrust Judge(const Listener& listener, std::uint16_t port, const std::wstring& expected) {
  LoopbackListenerTrust trust;
  trust.process_id = listener.process_id;
  // Process 0 is the idle process: the table names it when it knows no owner.
  if (listener.process_id == 0) {
    trust.reason = "the system names no process for the listener on " + listener.endpoint;
    return trust;
  }
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, listener.process_id);
  if (process == nullptr) {
    trust.reason = "cannot read process " + std::to_string(listener.process_id) + " listening on " +
                   listener.endpoint + ": " + win::SystemMessage(::GetLastError());
    return trust;
  }
  // The open handle keeps the id from passing to another process; the table read again says the
  // socket is still this process's (and the socket not older than the process).
  const auto again = LoopbackListeners(port);
  // A second read that fails also counts as a change of hands, so the process is judged only once
  // the socket is known to be still its own.
  if (!again || std::find(again->begin(), again->end(), listener) == again->end() || StartedAfter(process, listener)) {
    trust.reason = "the listener on " + listener.endpoint + " changed hands";
  } else {
    trust = JudgeProcess(process, listener.process_id, " listening on " + listener.endpoint, expected);
  }
  ::CloseHandle(process);
  return trust;
}

}  // namespace

LoopbackListenerTrust LoopbackListenerTrust::Check(std::uint16_t port, const std::string& expected_image) {
  const auto listeners = LoopbackListeners(port);
  if (!listeners) return {Verdict::Unknown, 0, {}, listeners.GetError().Text()};
  if (listeners->empty()) return {Verdict::NoListener, 0, {}, "nothing listens on 127.0.0.1:" + std::to_string(port)};
  const std::wstring expected = FullPath(win::ToWide(expected_image));
  std::optional<LoopbackListenerTrust> unknown;
  LoopbackListenerTrust trusted;
  for (const Listener& listener : *listeners) {
    LoopbackListenerTrust trust = Judge(listener, port, expected);
    // Another program is the stronger answer: it is what the user should hear about.
    if (trust.verdict == Verdict::Other) return trust;
    if (trust.verdict == Verdict::Unknown && !unknown) unknown = std::move(trust);
    if (trust.verdict == Verdict::Backend) trusted = std::move(trust);
  }
  // Backend is the answer only when no listener was Other or Unknown: Backend followed by Unknown
  // gives Unknown, with the reason of the first Unknown found.
  return unknown ? *unknown : trusted;
}

// Looks at no socket, so the result says nothing about who listens; the caller has to know that
// the id still belongs to the process it means.
LoopbackListenerTrust LoopbackListenerTrust::OfProcess(DWORD process_id, const std::string& expected_image) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    return {Verdict::Unknown, process_id, {},
            "cannot read process " + std::to_string(process_id) + ": " + win::SystemMessage(::GetLastError())};
  }
  LoopbackListenerTrust trust = JudgeProcess(process, process_id, "", FullPath(win::ToWide(expected_image)));
  ::CloseHandle(process);
  return trust;
}

}  // namespace zelvane::client::windows
