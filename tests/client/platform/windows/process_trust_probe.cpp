// Started by the tests in the backend's place and as an installer. It writes how it was started
// to "probe-report.txt" beside itself, one "key=value" line each in UTF-8: its image, its working
// folder, whether its token is elevated, its arguments as the C runtime split them ("arg=") and
// as CommandLineToArgvW does ("argv="). When "probe-listen.txt" beside it holds "v4 <event>" or
// "v6 <event>", it then listens on 127.0.0.1 (or on the dual-stack [::]) at a port the system
// chooses, writes it to "probe-port.txt", signals the named event and waits to be ended. Else it
// exits with the number in "probe-exit-code.txt" (0 without one).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "windows/windows_error.h"

namespace {

using zelvane::platform::windows::ToUtf8;
using zelvane::platform::windows::ToWide;

std::wstring OwnFolder() {
  wchar_t path[32768] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 32768);
  std::wstring image(path, length);
  return image.substr(0, image.find_last_of(L'\\') + 1);
}

std::string ReadBeside(const wchar_t* name) {
  std::ifstream file(std::filesystem::path(OwnFolder() + name), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteBeside(const wchar_t* name, const std::string& text) {
  std::ofstream(std::filesystem::path(OwnFolder() + name), std::ios::binary) << text;
}

bool Elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

std::string Report(int argc, wchar_t** argv) {
  wchar_t image[32768] = {};
  const DWORD image_length = ::GetModuleFileNameW(nullptr, image, 32768);
  wchar_t folder[32768] = {};
  const DWORD folder_length = ::GetCurrentDirectoryW(32768, folder);
  std::string report = "image=" + ToUtf8(std::wstring(image, image_length)) + "\n";
  report += "folder=" + ToUtf8(std::wstring(folder, folder_length)) + "\n";
  report += std::string("elevated=") + (Elevated() ? "1" : "0") + "\n";
  for (int i = 1; i < argc; ++i) report += "arg=" + ToUtf8(argv[i]) + "\n";
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; split != nullptr && i < count; ++i) report += "argv=" + ToUtf8(split[i]) + "\n";
  ::LocalFree(split);
  return report;
}

int Listen(const std::string& family, const std::string& event_name) {
  WSADATA wsa{};
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 3;
  const bool v6 = family == "v6";
  SOCKET listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return 4;
  sockaddr_storage address{};
  int length = 0;
  if (v6) {
    DWORD v6only = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0) return 5;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 6;
  const u_short port = v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port;
  WriteBeside(L"probe-port.txt", std::to_string(::ntohs(port)));
  HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ToWide(event_name).c_str());
  if (ready == nullptr || !::SetEvent(ready)) return 7;
  ::CloseHandle(ready);
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  WriteBeside(L"probe-report.txt", Report(argc, argv));
  std::istringstream listen(ReadBeside(L"probe-listen.txt"));
  std::string family, event_name;
  if (listen >> family >> event_name) return Listen(family, event_name);
  const std::string code = ReadBeside(L"probe-exit-code.txt");
  return code.empty() ? 0 : std::stoi(code);
}
