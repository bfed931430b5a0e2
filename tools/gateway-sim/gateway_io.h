#pragma once

// Linux I/O of the gateway: the UDP socket with batched receive and send, the TUN device, and the
// Unix control socket.

#include <pthread.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "gateway_engine.h"
#include "linux/segment_coalescer.h"

namespace zelvane::gateway {

// The engine's lock, held shared for sessions' data and alone for the rest (a reader-writer lock
// for std::shared_lock and std::lock_guard). A thread waiting to hold it alone goes before threads
// that come to share it: with the default lock, which favours sharers, a steady stream of data
// on several threads could hold off the timers, the control socket and new sessions for good.
class EngineLock {
 public:
  EngineLock();
  ~EngineLock();
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// An owned file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// `count` non-blocking UDP sockets bound to "ADDR:PORT" (IPv4, or [IPv6]:PORT). Several share the
// port, and the kernel hands each datagram to socket SID % count (see GatewaySettings::sid_spread).
common::Result<std::vector<FileDescriptor>> OpenUdpSockets(const std::string& listen, int count);

// Opens (creating if needed) the TUN device `name` with virtio-net headers and segmentation
// offloads and `queues` queues, gives it the pool's gateway address, netmask and `mtu`, and brings
// it up. Non-blocking.
common::Result<std::vector<FileDescriptor>> OpenTun(const std::string& name, std::uint32_t address, std::uint32_t netmask,
                                                    int mtu, int queues);

// A listening Unix stream socket at `path` (an old socket file there is replaced).
common::Result<FileDescriptor> OpenControlSocket(const std::string& path);

// Sends one command line to a control socket and returns the reply line.
common::Result<std::string> SendControlCommand(const std::string& path, const std::string& line);

// EngineOutput that gathers datagrams and sends them with sendmmsg (a peer's consecutive
// datagrams of one size as one run), and TUN packets, joining a flow's consecutive TCP segments,
// until Flush.
class BatchOutput final : public EngineOutput {
 public:
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kSlotSize = 2048;

  BatchOutput(int udp_fd, int tun_fd);
  void SendTo(const PeerAddress& peer, protocol::ByteView datagram) override;
  void WriteTun(protocol::ByteView ip_packet) override;
  void Flush();

 private:
  int udp_fd_;
  platform::tun_offload::SegmentCoalescer tun_writes_;
  int tun_fd_;
  std::atomic<bool> runs_;  // equal datagrams to one peer go as one run (UDP_SEGMENT)
  std::size_t pending_ = 0;
  std::array<std::array<std::uint8_t, kSlotSize>, kBatch> slots_{};
  std::array<std::size_t, kBatch> sizes_{};
  std::array<PeerAddress, kBatch> peers_{};
};

// The engine's output when threads share one engine: each call goes to the BatchOutput of the
// calling thread, so threads that hold the engine's lock shared never write to the same one.
class ThreadOutput final : public EngineOutput {
 public:
  // The calling thread's output from now on.
  static void Use(BatchOutput* output);
  void SendTo(const PeerAddress& peer, protocol::ByteView datagram) override;
  void WriteTun(protocol::ByteView ip_packet) override;
};

// Receives up to a batch of datagrams with recvmmsg and hands each to `engine`, holding
// `engine_lock` shared, or alone for a datagram that needs it. Returns how many.
int ReceiveBatch(int udp_fd, GatewayEngine& engine, EngineLock& engine_lock);
// Reads up to a batch of packets from the TUN and hands each to `engine`, holding `engine_lock`
// as ReceiveBatch does. Returns how many reads.
int ReadTunBatch(int tun_fd, GatewayEngine& engine, EngineLock& engine_lock);

}  // namespace zelvane::gateway
