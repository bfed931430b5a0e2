// The virtual adapter on Linux: a TUN interface (IP packets, no packet information header).
//
// The interface is not persistent: it exists while this process holds it open, so whatever
// happens to the process, the kernel removes the interface with its addresses and routes. An
// existing persistent TUN of the same name (made by an administrator) is attached to instead.

#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/adapter_device.h"
#include "common/blocking_route_note.h"
#include "linux/netlink_routes.h"
#include "linux/network_interface_linux.h"
#include "linux/segment_coalescer.h"
#include "linux/tun_offload.h"

namespace zelvane::platform {
namespace {

using common::Any;
using common::Error;
using common::Field;
using common::Int;
using common::String;


Error SystemError(const std::string& action, int error_number) {
  return common::MakeError(action + ": " + std::strerror(error_number));
}

bool IsDefaultRoute(const IpNetwork& destination) {
  return destination.address.is_v4() && destination.prefix_length == 0;
}

// The two halves that together cover the IPv4 space and, being longer, win over any default route.
const std::vector<IpNetwork>& DefaultRouteHalves() {
  static const std::vector<IpNetwork> halves = {*common::ParseIpNetwork("0.0.0.0/1"),
                                                *common::ParseIpNetwork("128.0.0.0/1")};
  return halves;
}

class LinuxTunDevice final : public AdapterDevice {
 public:
  explicit LinuxTunDevice(common::LoggerPtr log) : AdapterDevice(kAdapterName, kDefaultAdapterMtu, log->WithModule("linux-tun")) {}
  ~LinuxTunDevice() override {
    if (IsUp()) (void)Stop();
  }

  Error Start() override {
    std::lock_guard lifecycle(lifecycle_);
    std::unique_lock lock(lock_);
    if (up_) {
      log_->Warn("TUN device already started");
      return Error();
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail("failed to create adapter", SystemError("open /dev/net/tun", errno));
    ifreq request{};
    // Each packet comes with a virtio-net header, so the kernel can hand over large TCP segments.
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
    std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
      const int saved = errno;
      ::close(fd);
      if (saved == EPERM) {
        return Fail("failed to create adapter: access denied (administrator privileges required)",
                    SystemError("TUNSETIFF", saved));
      }
      return Fail("failed to create adapter", SystemError("TUNSETIFF", saved));
    }
    if (Error error = tun_offload::EnableOffloads(fd)) {
      log_->Warn("TUN offloads unavailable; reading packet by packet", Field{"error", error});
    }
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int index = static_cast<int>(::if_nametoindex(request.ifr_name));
    Error failure;
    if (stop_fd < 0) failure = SystemError("eventfd", errno);
    if (!failure && index == 0) failure = SystemError("failed to find the adapter's index", errno);
    if (!failure) failure = netlink::BringUp(index, mtu_);
    if (failure) {
      if (stop_fd >= 0) ::close(stop_fd);
      ::close(fd);
      return Fail("failed to bring the adapter up", failure);
    }
    {
      std::unique_lock io(io_lock_);
      fd_ = fd;
      stop_fd_ = stop_fd;
      stopping_.store(false, std::memory_order_relaxed);
      std::lock_guard reading(read_lock_);
      pending_ = {};
    }
    index_ = index;
    interface_ = NewNetworkInterface(static_cast<std::uint64_t>(index), name_, log_);
    up_ = true;
    log_->Info("TUN device started", String("name", name_), Int("index", index), Int("mtu", mtu_));
    return Error();
  }

  Error Stop() override {
    std::lock_guard lifecycle(lifecycle_);
    // Wake every reader first: a reader waiting in poll holds the descriptors' lock shared, and
    // one that finds packets waiting never polls, so it is told by the flag.
    stopping_.store(true, std::memory_order_relaxed);
    if (stop_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
    }
    std::unique_lock lock(lock_);
    if (!up_) {
      log_->Warn("TUN device already stopped");
      return Error();
    }
    ReleaseInterfaceLocked();
    {
      std::unique_lock io(io_lock_);
      (void)FlushWritesLocked();
      ::close(fd_);
      ::close(stop_fd_);
      fd_ = stop_fd_ = -1;
    }
    index_ = 0;
    up_ = false;
    log_->Info("TUN device stopped", String("name", name_));
    return Error();
  }

  common::Result<std::size_t> Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    std::shared_lock io(io_lock_);
    if (fd_ < 0 || stopping_.load(std::memory_order_relaxed)) return common::MakeError("device is not up");
    // Under load a packet is nearly always waiting: read first and wait only when there is none,
    // which saves a poll per packet. A zero timeout never waits.
    if (auto size = ReadNow(buffer); !size || *size > 0 || timeout.count() <= 0) return size;
    pollfd waiting[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 60'000));
    const int ready = ::poll(waiting, 2, wait_ms);
    if (ready < 0 && errno != EINTR) return SystemError("failed to wait for packets", errno);
    if (waiting[1].revents != 0) return common::MakeError("device is not up");
    if (ready <= 0) return std::size_t{0};
    return ReadNow(buffer);
  }

  // Packets are held until FlushWrites, so that a burst's TCP segments reach the host joined.
  common::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override {
    std::shared_lock io(io_lock_);
    if (fd_ < 0) return common::MakeError("device is not up");
    std::lock_guard writing(write_lock_);
    writes_.Add(packet);  // a failure of what a full store wrote meanwhile is FlushWrites' to report
    return packet.size();
  }

  Error FlushWrites() override {
    std::shared_lock io(io_lock_);
    std::lock_guard writing(write_lock_);
    return FlushWritesLocked();
  }

  // In mode "all" the tunnel's default route must win over the host's. Linux compares metrics
  // only, so when a host default route has a metric as low as ours the pair of /1 routes takes
  // its place: longer prefixes win whatever the metric.
  Error AddRoute(const IpNetwork& destination, const IpAddress& gateway, std::uint32_t metric) override {
    if (!IsDefaultRoute(destination) || !HostDefaultRouteCompetes(metric)) {
      return AdapterDevice::AddRoute(destination, gateway, metric);
    }
    log_->Info("A host default route has a metric as low as the tunnel's; routing all traffic through 0.0.0.0/1 and 128.0.0.0/1",
               common::Any("metric", metric));
    for (const auto& half : DefaultRouteHalves()) {
      if (Error error = AdapterDevice::AddRoute(half, gateway, metric)) return error;
    }
    return Error();
  }

  // A default route is removed in whichever form it was added.
  Error DeleteRoute(const IpNetwork& destination, const std::optional<IpAddress>& gateway) override {
    if (IsDefaultRoute(destination)) {
      for (const auto& half : DefaultRouteHalves()) {
        if (Error error = AdapterDevice::DeleteRoute(half, gateway)) return error;
      }
    }
    return AdapterDevice::DeleteRoute(destination, gateway);
  }

 private:
  Error ApplyMtu(int mtu) override { return netlink::BringUp(index_, mtu); }

  // One packet if one is queued, else 0: the next piece of a large segment read earlier, or a new
  // read. A packet longer than the buffer is cut to it. The caller holds io_lock_ shared.
  common::Result<std::size_t> ReadNow(std::span<std::uint8_t> buffer) {
    std::lock_guard reading(read_lock_);
    while (true) {
      if (pending_.index < pending_.count) {
        const auto packet = std::span<const std::uint8_t>(received_).subspan(tun_offload::kHeaderSize, pending_.size);
        const std::size_t size = tun_offload::CutSegment(pending_.header, packet, pending_.index++, buffer);
        if (size > 0) return size;
        log_->Warn("Dropped a TCP segment too long for the read buffer", Any("buffer", buffer.size()));
        continue;
      }
      const ssize_t size = ::read(fd_, received_.data(), received_.size());
      if (size < 0) {
        if (errno == EAGAIN || errno == EINTR) return std::size_t{0};
        return SystemError("failed to read packet", errno);
      }
      if (static_cast<std::size_t>(size) <= tun_offload::kHeaderSize) continue;
      const auto header = tun_offload::DecodeHeader(std::span<const std::uint8_t, tun_offload::kHeaderSize>(
          received_.data(), tun_offload::kHeaderSize));
      auto packet = std::span<const std::uint8_t>(received_).subspan(tun_offload::kHeaderSize,
                                                                     static_cast<std::size_t>(size) - tun_offload::kHeaderSize);
      const auto count = tun_offload::SegmentCount(header, packet);
      if (!count) {
        log_->Warn("Dropped a packet the kernel described wrongly", Field{"error", count.GetError()});
        continue;
      }
      pending_ = {header, packet.size(), 0, *count};
      if (*count == 1 && packet.size() > buffer.size()) {
        pending_.size = buffer.size();
        pending_.header.flags &= static_cast<std::uint8_t>(~tun_offload::kNeedsChecksum);  // its end is gone
      }
    }
  }

  // Reports the first failure since the last report; later ones of a burst have the same cause.
  // The caller holds io_lock_ and write_lock_ (or io_lock_ exclusively).
  Error FlushWritesLocked() {
    writes_.Flush();
    if (write_errno_ == 0) return Error();
    const int error_number = std::exchange(write_errno_, 0);
    return common::WrapError("failed to send packet", SystemError("failed to write packet", error_number));
  }

  // Writes one packet, with its header, for the coalescer; the caller holds io_lock_.
  void WritePacket(std::span<const iovec> parts) {
    if (::writev(fd_, parts.data(), static_cast<int>(parts.size())) < 0 && write_errno_ == 0) write_errno_ = errno;
  }

  bool HostDefaultRouteCompetes(std::uint32_t metric) const {
    auto routes = netlink::MainTableRoutes(AF_INET);
    if (!routes) {
      log_->Warn("Failed to read the host's routes; assuming its default route competes", Field{"error", routes.GetError()});
      return true;
    }
    std::shared_lock lock(lock_);
    return std::any_of(routes->begin(), routes->end(), [&](const directory::RouteEntry& route) {
      return route.destination.prefix_length == 0 && route.interface_index != index_ && route.metric <= metric;
    });
  }

  std::mutex lifecycle_;  // serialises Start and Stop
  // The descriptors have a lock of their own, so that a reader waiting for packets delays no
  // configuration change; only Start and Stop take it exclusively.
  std::shared_mutex io_lock_;
  int fd_ = -1;
  int stop_fd_ = -1;      // readable once Stop has begun
  std::atomic<bool> stopping_{false};
  // What the last read brought: one packet, or a large TCP segment handed out piece by piece.
  struct Pending {
    tun_offload::VirtioHeader header;
    std::size_t size = 0;   // bytes after the header in received_
    std::size_t index = 0;  // next piece
    std::size_t count = 0;
  };
  std::mutex read_lock_;
  Pending pending_;
  std::vector<std::uint8_t> received_ = std::vector<std::uint8_t>(tun_offload::kHeaderSize + 65535);
  std::mutex write_lock_;
  tun_offload::SegmentCoalescer writes_{[this](std::span<const iovec> parts) { WritePacket(parts); }};
  int write_errno_ = 0;
  int index_ = 0;         // under lock_
};

}  // namespace

common::Result<std::shared_ptr<Device>> CreatePlatformDevice(const common::LoggerPtr& log) {
  // Made now, so that a resolver file an earlier run left replaced is restored at start.
  (void)SharedDnsConfigurator(log);
  RemoveLeftoverBlockingRoutes(BlockingRouteNote::DefaultFile(), log);
  return std::shared_ptr<Device>(std::make_shared<LinuxTunDevice>(log));
}

}  // namespace zelvane::platform
