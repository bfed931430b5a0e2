#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"

namespace zelvane::platform::windows {

// Our own declarations of the Wintun exports the adapter uses, written from their documented
// calls: handles are opaque pointers, texts are NUL-terminated UTF-16, a null result is a failure
// whose reason is the thread's last error.
using WintunAdapter = struct WintunAdapterTag*;
using WintunSession = struct WintunSessionTag*;

using WintunCreateAdapterFunc = WintunAdapter(WINAPI*)(const wchar_t* name, const wchar_t* tunnel_type,
                                                        const GUID* requested_guid);
using WintunOpenAdapterFunc = WintunAdapter(WINAPI*)(const wchar_t* name);
using WintunCloseAdapterFunc = void(WINAPI*)(WintunAdapter adapter);
using WintunGetAdapterLuidFunc = void(WINAPI*)(WintunAdapter adapter, std::uint64_t* luid);
using WintunGetRunningDriverVersionFunc = DWORD(WINAPI*)();
using WintunStartSessionFunc = WintunSession(WINAPI*)(WintunAdapter adapter, DWORD capacity);
using WintunEndSessionFunc = void(WINAPI*)(WintunSession session);
using WintunGetReadWaitEventFunc = HANDLE(WINAPI*)(WintunSession session);
using WintunReceivePacketFunc = BYTE*(WINAPI*)(WintunSession session, DWORD* size);
using WintunReleaseReceivePacketFunc = void(WINAPI*)(WintunSession session, const BYTE* packet);
using WintunAllocateSendPacketFunc = BYTE*(WINAPI*)(WintunSession session, DWORD size);
using WintunSendPacketFunc = void(WINAPI*)(WintunSession session, const BYTE* packet);

// Where wintun.dll is looked for, in this order: `configured_path` (WINTUN_DLL_PATH) when it names
// an existing file, then "wintun.dll" in each folder.
struct WintunSearch {
  std::optional<std::filesystem::path> configured_path;
  std::filesystem::path executable_folder;
  std::filesystem::path working_folder;
  std::filesystem::path program_folder;
  std::optional<std::filesystem::path> system_folder;  // %SystemRoot%\System32

  // The places of this process: its environment, executable and working folder.
  static WintunSearch OfThisProcess();
};

// The first existing candidate; "wintun.dll not found" when there is none.
common::Result<std::filesystem::path> FindWintunDLL(const WintunSearch& search);

// wintun.dll loaded and its exports resolved by name. Each adapter start loads it anew; the
// library is released when the instance goes.
class WinTun {
 public:
  static common::Result<std::unique_ptr<WinTun>> Load(const WintunSearch& search = WintunSearch::OfThisProcess());
  ~WinTun();
  WinTun(const WinTun&) = delete;
  WinTun& operator=(const WinTun&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Whether the optional exports exist (they are looked up, never called).
  bool HasDeleteAdapter() const { return delete_adapter_ != nullptr; }
  bool HasSetLogger() const { return set_logger_ != nullptr; }

  WintunAdapter CreateAdapter(const wchar_t* name, const wchar_t* tunnel_type, const GUID* guid) const {
    return create_adapter_(name, tunnel_type, guid);
  }
  WintunAdapter OpenAdapter(const wchar_t* name) const { return open_adapter_(name); }
  void CloseAdapter(WintunAdapter adapter) const { close_adapter_(adapter); }
  std::uint64_t GetAdapterLUID(WintunAdapter adapter) const {
    std::uint64_t luid = 0;
    get_adapter_luid_(adapter, &luid);
    return luid;
  }
  DWORD GetRunningDriverVersion() const { return get_running_driver_version_(); }
  WintunSession StartSession(WintunAdapter adapter, DWORD capacity) const { return start_session_(adapter, capacity); }
  void EndSession(WintunSession session) const { end_session_(session); }
  HANDLE GetReadWaitEvent(WintunSession session) const { return get_read_wait_event_(session); }
  BYTE* ReceivePacket(WintunSession session, DWORD* size) const { return receive_packet_(session, size); }
  void ReleaseReceivePacket(WintunSession session, const BYTE* packet) const { release_receive_packet_(session, packet); }
  BYTE* AllocateSendPacket(WintunSession session, DWORD size) const { return allocate_send_packet_(session, size); }
  void SendPacket(WintunSession session, const BYTE* packet) const { send_packet_(session, packet); }

 private:
  WinTun() = default;

  HMODULE module_ = nullptr;
  std::filesystem::path path_;
  WintunCreateAdapterFunc create_adapter_ = nullptr;
  WintunOpenAdapterFunc open_adapter_ = nullptr;
  WintunCloseAdapterFunc close_adapter_ = nullptr;
  WintunGetAdapterLuidFunc get_adapter_luid_ = nullptr;
  WintunGetRunningDriverVersionFunc get_running_driver_version_ = nullptr;
  WintunStartSessionFunc start_session_ = nullptr;
  WintunEndSessionFunc end_session_ = nullptr;
  WintunGetReadWaitEventFunc get_read_wait_event_ = nullptr;
  WintunReceivePacketFunc receive_packet_ = nullptr;
  WintunReleaseReceivePacketFunc release_receive_packet_ = nullptr;
  WintunAllocateSendPacketFunc allocate_send_packet_ = nullptr;
  WintunSendPacketFunc send_packet_ = nullptr;
  FARPROC delete_adapter_ = nullptr;
  FARPROC set_logger_ = nullptr;
};

}  // namespace zelvane::platform::windows
