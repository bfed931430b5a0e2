// The systemd-resolved form of the host's DNS, against a stand-in resolve1 service on a private
// message bus: the calls must arrive with exactly the arguments resolved expects.

#include <signal.h>
#include <systemd/sd-bus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "linux/dns_linux.h"
#include "support/file_logger.h"
#include "support/test_support.h"

namespace zelvane::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

common::IpAddress Ip(const char* text) { return *common::ParseIpAddress(text); }

// Records every call; RevertLink of a link it never saw answers as resolved does.
struct StandInResolved {
  // Guards `calls` and `links`, which the serving thread changes while the test thread may read
  // the calls.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::set<int> links;
  bool refuse_dns = false;

  // Takes the lock itself, so a handler must not hold it when calling this: std::mutex is not
  // recursive. That is why the handlers lock only after recording.
  void Record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }

  // `self` is the pointer registered with the vtable. Returning the negative value from
  // sd_bus_error_set makes sd-bus send the error to the caller as the reply.
  static int SetLinkDns(sd_bus_message* message, void* self, sd_bus_error* error) {
    auto* resolved = static_cast<StandInResolved*>(self);
    if (resolved->refuse_dns) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
    int index = 0;
    sd_bus_message_read(message, "i", &index);
    std::string call = "SetLinkDNS " + std::to_string(index);
    sd_bus_message_enter_container(message, 'a', "(iay)");
    // Reads must follow the signature ia(iay): the index, then an array of structs holding a
    // family and the address bytes. Entering a struct returns 0 at the end of the array, which
    // ends the loop.
    while (sd_bus_message_enter_container(message, 'r', "iay") > 0) {
      int family = 0;
      const void* bytes = nullptr;
      size_t size = 0;
      sd_bus_message_read(message, "i", &family);
      sd_bus_message_read_array(message, 'y', &bytes, &size);
      std::array<std::uint8_t, 4> v4{};
      if (size == 4) std::memcpy(v4.data(), bytes, 4);
      call += " " + std::to_string(family) + ":" + (size == 4 ? boost::asio::ip::address_v4(v4).to_string() : "?");
      sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    resolved->Record(call);
    {
      std::lock_guard lock(resolved->mutex);
      resolved->links.insert(index);
    }
    return sd_bus_reply_method_return(message, "");
  }

  static int SetLinkDomains(sd_bus_message* message, void* self, sd_bus_error*) {
    int index = 0;
    sd_bus_message_read(message, "i", &index);
    std::string call = "SetLinkDomains " + std::to_string(index);
    sd_bus_message_enter_container(message, 'a', "(sb)");
    const char* domain = nullptr;
    int routing_only = 0;
    while (sd_bus_message_read(message, "(sb)", &domain, &routing_only) > 0) {
      // `domain` points into the message, so its text is copied into the call string here.
      call += std::string(" ") + domain + (routing_only ? " routing-only" : "");
    }
    sd_bus_message_exit_container(message);
    static_cast<StandInResolved*>(self)->Record(call);
    return sd_bus_reply_method_return(message, "");
  }

  static int RevertLink(sd_bus_message* message, void* self, sd_bus_error* error) {
    auto* resolved = static_cast<StandInResolved*>(self);
    int index = 0;
    sd_bus_message_read(message, "i", &index);
    resolved->Record("RevertLink " + std::to_string(index));
    std::lock_guard lock(resolved->mutex);
    // Only links that an earlier SetLinkDNS inserted can be erased, so a second revert of the same
    // link is answered with the error too. The call has been recorded by then, so refused reverts
    // also appear in the list.
    if (resolved->links.erase(index) == 0) {
      return sd_bus_error_setf(error, "org.freedesktop.resolve1.NoSuchLink", "Link %i not known", index);
    }
    return sd_bus_reply_method_return(message, "");
  }
};

// sd-bus compares a call's arguments with these signatures before it runs a handler, so a call of
// another shape never reaches one.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", StandInResolved::SetLinkDns, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", StandInResolved::SetLinkDomains, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RevertLink", "i", "", StandInResolved::RevertLink, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

class ResolvedDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon missing";
    const std::string address = "unix:path=" + (dir_ / "bus").string();
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
              ("--address=" + address).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits at most 200 times 10 ms, about two seconds, for the daemon's socket; if it never
    // appears, opening the bus below fails the test.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

    ASSERT_GE(sd_bus_open_system(&service_bus_), 0);
    ASSERT_GE(sd_bus_add_object_vtable(service_bus_, nullptr, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
                                       kManager, &resolved_),
              0);
    // The name is claimed only after the object is registered, so a client that finds the service
    // also finds its methods. The thread starts last, because an sd-bus connection must not be
    // used by two threads at once.
    ASSERT_GE(sd_bus_request_name(service_bus_, "org.freedesktop.resolve1", 0), 0);
    serving_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(service_bus_, nullptr) > 0) continue;
        // The wait is in microseconds: 50 ms at most, so the loop soon notices `stop_` even on an
        // idle bus.
        sd_bus_wait(service_bus_, 50'000);
      }
    });
  }
  // Also runs after a skipped or failed SetUp, hence the check before each step. The thread is
  // joined before its connection is closed, and the daemon goes last.
  void TearDown() override {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    if (service_bus_ != nullptr) sd_bus_flush_close_unref(service_bus_);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(resolved_.mutex);
    return resolved_.calls;
  }

  zelvane::testing::TempDir dir_;
  // Stays -1 if nothing was forked. TearDown must then not signal it, since kill with -1 reaches
  // every process it may signal.
  pid_t daemon_ = -1;
  sd_bus* service_bus_ = nullptr;
  StandInResolved resolved_;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

TEST_F(ResolvedDnsTest, SetsTheLinksServersForEveryNameAndRevertsThem) {
  ResolvedDns dns(zelvane::testing::FileLogger(dir_ / "test.log"));
  ASSERT_FALSE(dns.SetLinkDns(7, "ZelvaneTun", {Ip("198.18.0.1"), Ip("2001:db8::1"), Ip("198.18.0.9")}));
  ASSERT_FALSE(dns.RevertLink(7));
  // A link resolved does not know (gone with its adapter) has nothing to revert.
  ASSERT_FALSE(dns.RevertLink(9));
  // The IPv6 server is missing from the first call, as only IPv4 servers are passed on. The root
  // domain "." as routing-only directs lookups of all names to this link. The revert of link 9 was
  // refused by the service, yet RevertLink reported success.
  EXPECT_THAT(Calls(), ElementsAre("SetLinkDNS 7 2:198.18.0.1 2:198.18.0.9", "SetLinkDomains 7 . routing-only",
                                   "RevertLink 7", "RevertLink 9"));

  resolved_.refuse_dns = true;
  const auto refused = dns.SetLinkDns(7, "ZelvaneTun", {Ip("198.18.0.1")});
  EXPECT_EQ(refused.Text(), "SetLinkDNS failed: Access denied");
}

}  // namespace
}  // namespace zelvane::platform
