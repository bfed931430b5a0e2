// The virtual adapter on Windows: a Wintun adapter, its packets exchanged through the rings of a
// Wintun session. The library is loaded when the adapter starts and released when it stops.

#include "windows/wintun_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "common/adapter_device.h"
#include "common/blocking_route_note.h"
#include "windows/windows_error.h"

namespace zelvane::platform {
namespace windows {
namespace {

using common::Any;
using common::Error;
using common::Field;
using common::Int;
using common::String;

constexpr wchar_t kTunnelType[] = L"Zelvane";
constexpr DWORD kRingCapacity = 8 * 1024 * 1024;
constexpr auto kPollInterval = std::chrono::milliseconds(1);
constexpr std::size_t kMaxPacketSize = 0xFFFF;  // what one ring slot holds

class WintunDevice final : public AdapterDevice {
 public:
  WintunDevice(const common::LoggerPtr& log, WintunDeviceOptions options)
      : AdapterDevice(kAdapterName, kDefaultAdapterMtu, log->WithModule("win-tun")), options_(std::move(options)) {}
  ~WintunDevice() override {
    if (IsUp()) (void)Stop();
  }

  Error Start() override {
    std::unique_lock lock(lock_);
    if (up_) {
      log_->Warn("TUN device already started");
      return Error();
    }
    auto library = WinTun::Load(options_.search());
    if (!library) return Fail("failed to create WinTun instance", library.GetError());
    const DWORD version = (*library)->GetRunningDriverVersion();
    log_->Info("Wintun driver loaded", String("path", ToUtf8((*library)->Path().wstring())),
               Int("driver_major", (version >> 16) & 0xff), Int("driver_minor", version & 0xff));

    const std::wstring name = ToWide(name_);
    WintunAdapter adapter = (*library)->OpenAdapter(name.c_str());
    if (adapter == nullptr) {
      log_->Info("Creating the adapter", String("name", name_));
      adapter = (*library)->CreateAdapter(name.c_str(), kTunnelType, nullptr);
      if (adapter == nullptr) return CreationFailure(::GetLastError());
    }
    WintunSession session = (*library)->StartSession(adapter, kRingCapacity);
    if (session == nullptr) {
      const Error cause = LastWindowsError();
      (*library)->CloseAdapter(adapter);
      return Fail("failed to start session", cause);
    }
    HANDLE read_wait = (*library)->GetReadWaitEvent(session);
    if (read_wait == nullptr) {
      const Error cause = LastWindowsError();
      (*library)->EndSession(session);
      (*library)->CloseAdapter(adapter);
      return Fail("failed to get read wait event", cause);
    }
    const std::uint64_t luid = (*library)->GetAdapterLUID(adapter);
    auto network_interface = options_.new_interface(luid, name_, log_);
    if (!network_interface) {
      (*library)->EndSession(session);
      (*library)->CloseAdapter(adapter);
      return Fail("failed to create network interface", common::MakeError("no interface for the adapter's LUID"));
    }
    {
      std::unique_lock io(io_lock_);
      wintun_ = std::move(*library);
      adapter_ = adapter;
      session_ = session;
      read_wait_ = read_wait;
      luid_ = luid;
    }
    interface_ = std::move(network_interface);
    up_ = true;
    log_->Info("TUN device started", String("name", name_), Any("luid", luid), Int("mtu", mtu_));
    return Error();
  }

  Error Stop() override {
    std::unique_lock lock(lock_);
    if (!up_) {
      log_->Warn("TUN device already stopped");
      return Error();
    }
    ReleaseInterfaceLocked();
    {
      // Waits for a poll or a send in progress: the session is never ended under one.
      std::unique_lock io(io_lock_);
      if (session_ != nullptr) wintun_->EndSession(session_);
      if (adapter_ != nullptr) wintun_->CloseAdapter(adapter_);
      session_ = nullptr;
      adapter_ = nullptr;
      read_wait_ = nullptr;
      wintun_.reset();
    }
    up_ = false;
    log_->Info("TUN device stopped", String("name", name_));
    return Error();
  }

  // Polls the ring once a millisecond until a packet comes or `timeout` has passed. Each poll holds
  // the session lock on its own, so Stop never waits for an idle reader.
  common::Result<std::size_t> Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      {
        std::shared_lock io(io_lock_);
        if (session_ == nullptr) return common::MakeError("device is not up");
        DWORD size = 0;
        if (BYTE* packet = wintun_->ReceivePacket(session_, &size)) {
          const std::size_t copied = std::min<std::size_t>(size, buffer.size());
          if (copied > 0) std::memcpy(buffer.data(), packet, copied);
          wintun_->ReleaseReceivePacket(session_, packet);
          if (copied > 0) return copied;
          log_->Debug("Received empty packet, will retry");
        } else if (const DWORD error = ::GetLastError(); error == ERROR_HANDLE_EOF || error == ERROR_INVALID_DATA) {
          // The adapter is going away or its ring is broken: no later poll can succeed.
          return common::WrapError("failed to receive packet", WindowsError(error));
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::size_t{0};
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  common::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override {
    std::shared_lock io(io_lock_);
    if (session_ == nullptr) return common::MakeError("device is not up");
    if (packet.empty() || packet.size() > kMaxPacketSize) {
      return common::MakeError("failed to send packet: invalid packet size " + std::to_string(packet.size()));
    }
    BYTE* slot = wintun_->AllocateSendPacket(session_, static_cast<DWORD>(packet.size()));
    if (slot == nullptr) {
      return common::WrapError("failed to send packet", common::WrapError("failed to allocate send packet", LastWindowsError()));
    }
    if (!packet.empty()) std::memcpy(slot, packet.data(), packet.size());
    wintun_->SendPacket(session_, slot);
    return packet.size();
  }

 private:
  Error CreationFailure(DWORD code) {
    const Error cause = WindowsError(code);
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
        return Fail("failed to create adapter: wintun driver not installed or found", cause);
      case ERROR_ACCESS_DENIED:
        return Fail("failed to create adapter: access denied (administrator privileges required)", cause);
      default: {
        const std::string message = fmt::format("failed to create adapter: {} (error code: {})", cause.Text(), code);
        log_->Error(message, Field{"error", cause});
        return common::MakeError(message);
      }
    }
  }

  WintunDeviceOptions options_;
  // The session's handles have a lock of their own: packets flow under it shared, while the
  // configuration (lock_) changes; only Start and Stop take it exclusively.
  std::shared_mutex io_lock_;
  std::unique_ptr<WinTun> wintun_;
  WintunAdapter adapter_ = nullptr;
  WintunSession session_ = nullptr;
  HANDLE read_wait_ = nullptr;  // kept with the session; the reader polls
  std::uint64_t luid_ = 0;
};

}  // namespace

std::shared_ptr<Device> NewWintunDevice(const common::LoggerPtr& log, WintunDeviceOptions options) {
  return std::make_shared<WintunDevice>(log, std::move(options));
}

}  // namespace windows

common::Result<std::shared_ptr<Device>> CreatePlatformDevice(const common::LoggerPtr& log) {
  RemoveLeftoverBlockingRoutes(BlockingRouteNote::DefaultFile(), log);
  return windows::NewWintunDevice(log);
}

}  // namespace zelvane::platform
