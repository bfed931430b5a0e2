/*
 * Opens the gateway's UDP sockets, TUN queues and control socket, and moves packets between them
 * and the engine in batches. ReceiveBatch and ReadTunBatch offer each packet to the engine with
 * the lock held shared, and repeat the call with the lock held alone when the engine declines.
 * What the engine sends comes back through ThreadOutput to the calling thread's own BatchOutput,
 * which queues it until a batch is full or Flush is called. A thread must therefore call
 * ThreadOutput::Use before it runs the engine, and Flush afterwards, or the last datagrams stay
 * queued.
 */
#include "gateway_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "linux/udp_segmentation.h"

namespace zelvane::gateway {
namespace {

namespace tun_offload = platform::tun_offload;
namespace udp_segmentation = platform::udp_segmentation;

// Reads errno, so it has to be called straight after the failing call. In a return statement the
// text is built before the local descriptors are closed, so their close cannot change it.
common::Error SystemError(const std::string& action) {
  return common::MakeError(fmt::format("{}: {}", action, std::strerror(errno)));
}

common::Error SetInterfaceAddress(int socket_fd, const std::string& name, unsigned long request, std::uint32_t address) {
  ifreq request_data{};
  std::strncpy(request_data.ifr_name, name.c_str(), IFNAMSIZ - 1);
  auto* in = reinterpret_cast<sockaddr_in*>(&request_data.ifr_addr);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(address);
  if (ioctl(socket_fd, request, &request_data) != 0) return SystemError("failed to configure " + name);
  return common::Error();
}

}  // namespace

// Closes the descriptor held so far before taking the other's. Without the self check, a move onto
// itself would close the descriptor and go on holding its stale number.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives `count` non-blocking sockets bound to one address, or an error, in which case those
// already opened are closed with the vector. The split is at the last colon because an IPv6
// address has colons of its own: "[::1]:5000" gives host "[::1]" and port 5000.
common::Result<std::vector<FileDescriptor>> OpenUdpSockets(const std::string& listen, int count) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return common::MakeError("--listen needs ADDR:PORT");
  std::string host = listen.substr(0, colon);
  const int port = std::atoi(listen.c_str() + colon + 1);
  sockaddr_storage address{};
  socklen_t length = 0;
  // inet_pton wants the bare address, so the brackets are stripped. IPv6 without brackets takes
  // the IPv4 branch and is refused there.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) {
      return common::MakeError("bad listen address " + listen);
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return common::MakeError("bad listen address " + listen);
    length = sizeof(sockaddr_in);
  }
  std::vector<FileDescriptor> sockets;
  for (int i = 0; i < count; ++i) {
    FileDescriptor fd(::socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return SystemError("failed to create UDP socket");
    // The results are ignored because the kernel may grant less than 4 MiB, and a smaller buffer
    // only means that bursts are dropped sooner.
    const int buffer = 4 * 1024 * 1024;
    const int on = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    (void)udp_segmentation::KeepReceivedRuns(fd.Get());  // without it the kernel cuts runs before the socket
    // Has to be set on each socket before its bind, or the second bind to the same address fails.
    if (count > 1 && setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      return SystemError("failed to share " + listen);
    }
    // The bind order matters: it gives each socket its index in the kernel's group, and the
    // steering program below answers with that index.
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return SystemError("failed to bind " + listen);
    sockets.push_back(std::move(fd));
  }
  if (count > 1) {
    // The kernel runs this on each datagram's payload: the big-endian SID at bytes 2-3 modulo the
    // number of sockets picks the socket, so a session stays with one thread. Shorter datagrams
    // (the load fails) go to the first socket, as do OPENs (SID 0).
    sock_filter steer[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 2),
        BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, static_cast<std::uint32_t>(count)),
        BPF_STMT(BPF_RET | BPF_A, 0),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(steer)), steer};
    // Attached through one socket, the program serves the whole group. With 4 sockets, SID bytes
    // 01 02 read as 258, and 258 modulo 4 is 2, so the datagram goes to sockets[2].
    if (setsockopt(sockets[0].Get(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) {
      return SystemError("failed to steer sessions to threads");
    }
  }
  return sockets;
}

// Returns one descriptor per queue, all attached to the same interface, which is then configured
// once. Address and netmask are in host byte order.
common::Result<std::vector<FileDescriptor>> OpenTun(const std::string& name, std::uint32_t address, std::uint32_t netmask,
                                                    int mtu, int queues) {
  // IFNAMSIZ counts the terminating zero. A longer name would be cut by the strncpy calls below
  // and so name another interface.
  if (name.empty() || name.size() >= IFNAMSIZ) return common::MakeError("bad TUN name " + name);
  std::vector<FileDescriptor> fds;
  for (int i = 0; i < queues; ++i) {
    FileDescriptor fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return SystemError("failed to open /dev/net/tun");
    ifreq request{};
    // A virtio-net header before each packet lets the kernel hand over and take large segments.
    // With several queues the kernel gives a flow's packets to the queue that last wrote the flow.
    request.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | IFF_VNET_HDR | (queues > 1 ? IFF_MULTI_QUEUE : 0));
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd.Get(), TUNSETIFF, &request) != 0) return SystemError("failed to attach TUN " + name);
    (void)tun_offload::EnableOffloads(fd.Get());  // without them packets come one by one
    fds.push_back(std::move(fd));
  }

  // Address, MTU and flags are set through an ordinary socket, which serves only as a handle for
  // these ioctls and is closed on return.
  FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control) return SystemError("failed to create configuration socket");
  // The address goes first: setting it gives the interface a default mask, which the next call
  // replaces.
  if (auto error = SetInterfaceAddress(control.Get(), name, SIOCSIFADDR, address)) return error;
  if (auto error = SetInterfaceAddress(control.Get(), name, SIOCSIFNETMASK, netmask)) return error;
  ifreq settings{};
  std::strncpy(settings.ifr_name, name.c_str(), IFNAMSIZ - 1);
  settings.ifr_mtu = mtu;
  if (ioctl(control.Get(), SIOCSIFMTU, &settings) != 0) return SystemError("failed to set the MTU of " + name);
  // The flags share a union with the MTU, so this read overwrites it and must follow the MTU call.
  // Reading first also keeps the flags that are already set.
  if (ioctl(control.Get(), SIOCGIFFLAGS, &settings) != 0) return SystemError("failed to read the flags of " + name);
  settings.ifr_flags = static_cast<short>(settings.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(control.Get(), SIOCSIFFLAGS, &settings) != 0) return SystemError("failed to bring up " + name);
  return fds;
}

common::Result<FileDescriptor> OpenControlSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return common::MakeError("control socket path too long");
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return SystemError("failed to create control socket");
  ::unlink(path.c_str());
  // bind fails if the path exists, even when no process uses the socket any more, hence the unlink
  // before it.
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.Get(), 8) != 0) {
    return SystemError("failed to listen on " + path);
  }
  ::chmod(path.c_str(), 0600);  // only the owner (root in the test bed) may inject faults
  return fd;
}

// The client's end of the control socket. It blocks until the other side closes the connection,
// since the end of the stream is what marks the end of the reply.
common::Result<std::string> SendControlCommand(const std::string& path, const std::string& line) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return common::MakeError("control socket path too long");
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return SystemError("failed to connect to " + path);
  }
  const std::string request = line + "\n";
  if (::write(fd.Get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    return SystemError("failed to send the command");
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd.Get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(count));
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

// By default glibc lets new readers pass a waiting writer, so steady data traffic under the shared
// lock could hold off the calls that need it alone. Preferring writers prevents that.
EngineLock::EngineLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // Non-recursive: no thread takes the lock shared twice (SharedUse lets go before it takes it alone).
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

EngineLock::~EngineLock() { pthread_rwlock_destroy(&lock_); }

// Copies the datagram, as the engine reuses its buffer for the next one. One that is too large for
// a slot is sent at once instead of being queued.
void BatchOutput::SendTo(const PeerAddress& peer, protocol::ByteView datagram) {
  if (datagram.size() > kSlotSize) {
    ::sendto(udp_fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&peer.address), peer.length);
    return;
  }
  // An empty datagram may have no data pointer at all, which memcpy must not be given.
  if (!datagram.empty()) std::memcpy(slots_[pending_].data(), datagram.data(), datagram.size());
  sizes_[pending_] = datagram.size();
  peers_[pending_] = peer;
  // Flushing as soon as the last slot is filled keeps pending_ below kBatch on entry, so the
  // indexing above stays in range.
  if (++pending_ == kBatch) Flush();
}

BatchOutput::BatchOutput(int udp_fd, int tun_fd)
    : udp_fd_(udp_fd), tun_writes_([tun_fd](std::span<const iovec> parts) {
        (void)::writev(tun_fd, parts.data(), static_cast<int>(parts.size()));  // a full queue drops, as a network would
      }),
      tun_fd_(tun_fd),
      runs_(udp_segmentation::Supported(udp_fd)) {}

// With a negative TUN descriptor the packets are discarded.
void BatchOutput::WriteTun(protocol::ByteView ip_packet) {
  if (tun_fd_ >= 0) tun_writes_.Add(ip_packet);
}

// The vectors point into slots_, so no slot may be refilled before SendRuns returns. pending_ is
// reset whatever the outcome; nothing is sent again.
void BatchOutput::Flush() {
  tun_writes_.Flush();
  // A client's consecutive datagrams of one size go as one run, which the kernel cuts again; a
  // failure (a full socket buffer) drops the rest, as a network would.
  std::array<iovec, kBatch> vectors;
  std::array<udp_segmentation::Destination, kBatch> destinations;
  // Only the first pending_ entries are filled; the vectors beyond them are uninitialised, which
  // is why the spans below are cut to that length.
  for (std::size_t i = 0; i < pending_; ++i) {
    vectors[i] = iovec{slots_[i].data(), sizes_[i]};
    destinations[i] = {reinterpret_cast<const sockaddr*>(&peers_[i].address), peers_[i].length};
  }
  (void)udp_segmentation::SendRuns(udp_fd_, std::span(vectors).first(pending_), std::span(destinations).first(pending_),
                                   runs_, 0);
  pending_ = 0;
}

namespace {
// Lets the threads share one engine, and so one EngineOutput, while each fills its own batch
// without locking. It is null until Use is called, is not checked before use, and does not own the
// object.
thread_local BatchOutput* thread_output = nullptr;

// The engine's lock held shared, and taken alone for a call that needs it; the packets keep
// their order.
class SharedUse {
 public:
  explicit SharedUse(EngineLock& lock) : lock_(lock), shared_(lock) {}
  template <typename Call>
  void Alone(Call call) {
    // The shared hold must go first: a thread waiting for the lock alone while holding it shared
    // would wait for itself. Other threads may change the engine in between, so nothing looked up
    // under the shared hold may be used in the call.
    shared_.unlock();
    {
      std::lock_guard alone(lock_);
      call();
    }
    shared_.lock();
  }

 private:
  EngineLock& lock_;
  std::shared_lock<EngineLock> shared_;
};
}  // namespace

void ThreadOutput::Use(BatchOutput* output) { thread_output = output; }
void ThreadOutput::SendTo(const PeerAddress& peer, protocol::ByteView datagram) { thread_output->SendTo(peer, datagram); }
void ThreadOutput::WriteTun(protocol::ByteView ip_packet) { thread_output->WriteTun(ip_packet); }

// Returns the number of messages received, at most 16, where a run counts as one; 0 means that
// nothing was waiting or the call failed.
int ReceiveBatch(int udp_fd, GatewayEngine& engine, EngineLock& engine_lock) {
  // A slot takes a whole run of a client's datagrams (the socket asks the kernel to keep runs
  // whole), cut here at the size the kernel reports.
  constexpr std::size_t kBatch = 16;
  // A datagram or a merged run is never longer than 65535 bytes, so none is truncated.
  constexpr std::size_t kSlot = 65536;
  // 1 MiB a thread: on the heap rather than in every thread's TLS block, and owned by the thread
  // so that it goes when the thread ends.
  static thread_local const auto buffers = std::make_unique<std::array<std::array<std::uint8_t, kSlot>, kBatch>>();
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  std::array<PeerAddress, kBatch> peers{};
  alignas(cmsghdr) std::array<std::array<std::uint8_t, udp_segmentation::kReceivedControlSize>, kBatch> controls;
  // Built anew for each call, because recvmmsg overwrites the name and control lengths with what
  // it received.
  for (std::size_t i = 0; i < kBatch; ++i) {
    vectors[i] = iovec{(*buffers)[i].data(), (*buffers)[i].size()};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &peers[i].address;
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    messages[i].msg_hdr.msg_control = controls[i].data();
    messages[i].msg_hdr.msg_controllen = controls[i].size();
  }
  const int count = ::recvmmsg(udp_fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
  // Taken after the receive, so the lock is not held during the system call, and then kept for the
  // whole batch unless a datagram needs it alone.
  SharedUse use(engine_lock);
  for (int i = 0; i < count; ++i) {
    peers[i].length = messages[i].msg_hdr.msg_namelen;
    // A message of 3000 bytes with a segment size of 1400 is handed on as datagrams of 1400, 1400
    // and 200 bytes.
    udp_segmentation::ForEachDatagram(protocol::ByteView((*buffers)[i].data(), messages[i].msg_len),
                                      udp_segmentation::ReceivedSegmentSize(messages[i].msg_hdr),
                                      [&](protocol::ByteView datagram) {
                                        if (!engine.OnDataShared(peers[i], datagram)) {
                                          use.Alone([&] { engine.OnDatagram(peers[i], datagram); });
                                        }
                                      });
  }
  return count < 0 ? 0 : count;
}

// Returns the number of reads, at most 64, including those that gave no usable packet. Fewer than
// 64 means that a read found nothing more or failed.
int ReadTunBatch(int tun_fd, GatewayEngine& engine, EngineLock& engine_lock) {
  static thread_local std::array<std::uint8_t, tun_offload::kHeaderSize + 65535> buffer;
  static thread_local std::array<std::uint8_t, 65535> packet;
  int count = 0;
  for (; count < 64; ++count) {
    const ssize_t size = ::read(tun_fd, buffer.data(), buffer.size());
    if (size <= 0) break;
    // Nothing follows the virtio-net header, so there is no packet to pass on; the read still
    // counts towards the 64.
    if (static_cast<std::size_t>(size) <= tun_offload::kHeaderSize) continue;
    const auto header =
        tun_offload::DecodeHeader(std::span<const std::uint8_t, tun_offload::kHeaderSize>(buffer.data(), tun_offload::kHeaderSize));
    const auto received = std::span<const std::uint8_t>(buffer).subspan(
        tun_offload::kHeaderSize, static_cast<std::size_t>(size) - tun_offload::kHeaderSize);
    const auto pieces = tun_offload::SegmentCount(header, received);
    // Taken anew for each read, so the lock is free during the system call and a waiting writer
    // gets its turn.
    SharedUse use(engine_lock);
    for (std::size_t i = 0; pieces && i < *pieces; ++i) {
      // Each segment is built in the same buffer, so ip_packet is valid only until the next round.
      // A length of 0 is skipped.
      const std::size_t length = tun_offload::CutSegment(header, received, i, packet);
      const protocol::ByteView ip_packet(packet.data(), length);
      if (length > 0 && !engine.OnTunPacketShared(ip_packet)) use.Alone([&] { engine.OnTunPacket(ip_packet); });
    }
  }
  return count;
}

}  // namespace zelvane::gateway
