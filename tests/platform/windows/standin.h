#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace zelvane::testing {

// The folder of the running test program, where the build puts the stand-in libraries.
inline std::filesystem::path TestProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

// A copy of a stand-in wintun.dll in a folder of its own, loaded by the test as well, so that its
// state (adapters, packets, failures to inject) outlives every load and release by the device.
class WintunStandin {
 public:
  explicit WintunStandin(const wchar_t* build_name = L"wintun_standin.dll") {
    std::filesystem::copy_file(TestProgramFolder() / build_name, Path());
    module_ = ::LoadLibraryW(Path().c_str());
    EXPECT_NE(module_, nullptr);
  }
  ~WintunStandin() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  WintunStandin(const WintunStandin&) = delete;
  WintunStandin& operator=(const WintunStandin&) = delete;

  std::filesystem::path Path() const { return folder_ / "wintun.dll"; }
  const std::filesystem::path& Folder() const { return folder_.Path(); }

  // Makes the next calls of "create", "session", "allocate" or "receive" fail with that Windows error
  // (0 ends it).
  void Fail(const char* call, DWORD code) { Hook<void (*)(const char*, DWORD)>("StandinFail")(call, code); }
  bool QueuePacket(const std::vector<BYTE>& packet) {
    return Hook<BOOL (*)(const BYTE*, DWORD)>("StandinQueuePacket")(packet.data(), static_cast<DWORD>(packet.size()));
  }
  // The oldest packet sent to the host, or nothing.
  std::optional<std::vector<BYTE>> TakeSent() {
    std::vector<BYTE> packet(65536);
    const int size = Hook<int (*)(BYTE*, DWORD)>("StandinTakeSent")(packet.data(), static_cast<DWORD>(packet.size()));
    if (size < 0) return std::nullopt;
    packet.resize(static_cast<std::size_t>(size));
    return packet;
  }
  // "adapters", "handles", "sessions", "unreleased", "creates" or "capacity".
  long long Count(const char* what) { return Hook<long long (*)(const char*)>("StandinCount")(what); }
  std::wstring LastTunnelType() { return Hook<const wchar_t* (*)()>("StandinLastTunnelType")(); }

 private:
  template <class Func>
  Func Hook(const char* name) {
    return reinterpret_cast<Func>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }

  TempDir folder_;
  HMODULE module_ = nullptr;
};

}  // namespace zelvane::testing
