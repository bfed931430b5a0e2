#pragma once

// A folder of one test under the temporary folder, named with a space and a non-ASCII letter
// (paths must reach the system as UTF-16), holding a copy of the probe program under the name
// the test gives; removed with all it holds when the test ends. What the probe reports about its
// start is read back from it.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "windows/windows_error.h"

namespace zelvane::client::windows::testing {

// The folder of the running suite, where the probe and the stand-in wintun.dll are built.
inline std::filesystem::path SuiteFolder() {
  wchar_t path[32768] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 32768);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

// A Linux path of the build as Wine sees it (drive Z: is the Linux root).
inline std::filesystem::path FromBuild(const std::string& linux_path) {
  std::wstring path = L"Z:" + platform::windows::ToWide(linux_path);
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
  return path;
}

class ProbeFolder {
 public:
  ProbeFolder() {
    static int made = 0;
    wchar_t temporary[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temporary);
    path_ = std::filesystem::path(temporary) /
            (L"zelvane probé " + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++made));
    std::filesystem::create_directories(path_);
  }
  ProbeFolder(const ProbeFolder&) = delete;
  ProbeFolder& operator=(const ProbeFolder&) = delete;
  ~ProbeFolder() {
    if (ready_ != nullptr) ::CloseHandle(ready_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string Utf8(const std::filesystem::path& path) const { return platform::windows::ToUtf8(path.native()); }

  // The probe program copied in as `name`; its path.
  std::filesystem::path AddProbe(const std::wstring& name) const {
    const std::filesystem::path target = path_ / name;
    std::filesystem::copy_file(SuiteFolder() / L"process_trust_probe.exe", target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  void Write(const std::wstring& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::wstring& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  bool Has(const std::wstring& name) const { return std::filesystem::exists(path_ / name); }

  // Makes the probe listen once started, on 127.0.0.1 ("v4") or the dual-stack [::] ("v6"); the
  // event it signals when it listens, closed with this folder.
  HANDLE ListenWhenStarted(const std::string& family) {
    const std::wstring name = L"Local\\zelvane-probe-" + path_.filename().native().substr(14);
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    Write(L"probe-listen.txt", family + " " + platform::windows::ToUtf8(name));
    return ready_;
  }
  // The port the started probe listens on; 0 when it ended before it listened.
  std::uint16_t WaitUntilListening(HANDLE process) const {
    const HANDLE either[] = {ready_, process};
    if (::WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    return static_cast<std::uint16_t>(std::stoi(Read(L"probe-port.txt")));
  }

  // The probe's report: every value of each key, in order.
  std::map<std::string, std::vector<std::string>> Report() const {
    std::map<std::string, std::vector<std::string>> report;
    std::istringstream lines(Read(L"probe-report.txt"));
    for (std::string line; std::getline(lines, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) report[line.substr(0, equals)].push_back(line.substr(equals + 1));
    }
    return report;
  }

 private:
  std::filesystem::path path_;
  HANDLE ready_ = nullptr;
};

}  // namespace zelvane::client::windows::testing
