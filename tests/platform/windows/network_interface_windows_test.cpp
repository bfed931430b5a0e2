// The IP Helper calls that Wine serves, for real: the route table and adapter list behind the
// physical-interface choice, the DNS settings (through the registry, as Wine lacks the interface
// DNS call) and the flushes' reading of the tables. Wine 8 has no address or route changes
// (CreateUnicastIpAddressEntry, CreateIpForwardEntry2, their Initialize... helpers), so those run
// only on Windows.

#include "windows/network_interface_windows.h"

#include <objbase.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "support/file_logger.h"
#include "support/files.h"
#include "windows/ip_helper.h"
#include "windows/windows_error.h"

namespace zelvane::platform::windows {
namespace {

struct LoopbackInterface {
  std::uint64_t luid = 0;
  std::vector<common::IpAddress> addresses;
};

LoopbackInterface FindLoopback() {
  ULONG size = 64 * 1024;
  std::vector<std::byte> buffer(size);
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  EXPECT_EQ(::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, first, &size), static_cast<ULONG>(NO_ERROR));
  for (auto* adapter = first; adapter != nullptr; adapter = adapter->Next) {
    if (adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK) continue;
    LoopbackInterface found{adapter->Luid.Value, {}};
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      if (auto address = FromSockaddr(unicast->Address.lpSockaddr)) found.addresses.push_back(*address);
    }
    return found;
  }
  ADD_FAILURE() << "no loopback interface";
  return {};
}

// The registry value NameServer of the interface, under Tcpip or Tcpip6.
std::string RegisteredNameServers(std::uint64_t luid, bool ipv6) {
  NET_LUID net_luid{};
  net_luid.Value = luid;
  GUID guid{};
  EXPECT_EQ(::ConvertInterfaceLuidToGuid(&net_luid, &guid), static_cast<DWORD>(NO_ERROR));
  wchar_t guid_text[40] = {};
  ::StringFromGUID2(guid, guid_text, 40);
  const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + (ipv6 ? L"Tcpip6" : L"Tcpip") +
                           L"\\Parameters\\Interfaces\\" + guid_text;
  wchar_t value[256] = {};
  DWORD bytes = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NameServer", RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return "<missing>";
  }
  return ToUtf8(value);
}

class NetworkInterfaceTest : public ::testing::Test {
 protected:
  testing::TempDir logs_;
  common::LoggerPtr log_ = testing::FileLogger(logs_ / "interface.log");
};

TEST_F(NetworkInterfaceTest, DnsServersOfOneFamilyAreSetAndCleared) {
  if (::GetProcAddress(::GetModuleHandleW(L"iphlpapi.dll"), "SetInterfaceDnsSettings") != nullptr) {
    GTEST_SKIP() << "this system has the interface DNS call; the registry is not where the servers go";
  }
  const LoopbackInterface loopback = FindLoopback();
  WindowsNetworkInterface network_interface(loopback.luid, "lo", log_);
  ASSERT_FALSE(network_interface.SetDNS({*common::ParseIpAddress("192.0.2.3"), *common::ParseIpAddress("fd00::53"),
                                         *common::ParseIpAddress("192.0.2.4")}));
  EXPECT_EQ(RegisteredNameServers(loopback.luid, false), "192.0.2.3,192.0.2.4");  // the IPv6 server is left out
  ASSERT_FALSE(network_interface.FlushDNS());
  EXPECT_EQ(RegisteredNameServers(loopback.luid, false), "");
  EXPECT_EQ(RegisteredNameServers(loopback.luid, true), "");
}

TEST(WindowsErrors, TheTolerancesTextsHoldInEveryLanguage) {
  EXPECT_TRUE(IsAlreadyExists(WindowsError(ERROR_OBJECT_ALREADY_EXISTS)));
  EXPECT_TRUE(IsNotFound(WindowsError(ERROR_NOT_FOUND)));
  EXPECT_TRUE(IsNotFound(WindowsError(ERROR_FILE_NOT_FOUND)));
  EXPECT_FALSE(IsNotFound(WindowsError(ERROR_ACCESS_DENIED)));
  EXPECT_EQ(WindowsErrorCode(common::WrapError("failed to add route", WindowsError(ERROR_OBJECT_ALREADY_EXISTS))),
            static_cast<DWORD>(ERROR_OBJECT_ALREADY_EXISTS));
}

TEST_F(NetworkInterfaceTest, AnUnknownLuidIsInvalidAndItsDnsCannotBeSet) {
  WindowsNetworkInterface unknown(0x1234, "unknown", log_);
  EXPECT_FALSE(unknown.IsValid());
  EXPECT_TRUE(WindowsNetworkInterface(FindLoopback().luid, "lo", log_).IsValid());
  const common::Error error = unknown.SetDNS({*common::ParseIpAddress("192.0.2.3")});
  EXPECT_EQ(error.Text().rfind("failed to set IPv4 DNS servers: ", 0), 0u) << error.Text();
}

TEST_F(NetworkInterfaceTest, FlushingOneInterfaceLeavesTheOthersAlone) {
  WindowsNetworkInterface unknown(0x1234, "unknown", log_);
  EXPECT_FALSE(unknown.FlushIPAddresses());
  EXPECT_FALSE(unknown.FlushRoutes());
  const LoopbackInterface after = FindLoopback();
  EXPECT_FALSE(after.addresses.empty());
}

// Run by physical_interface_test.sh inside a network namespace it builds: ZELVANE_EXPECT_PHYSICAL
// is "<name> <gateway> <local address>", or "none" when no default route qualifies.
TEST_F(NetworkInterfaceTest, ThePhysicalInterfaceIsTheHostsBestDefaultRoute) {
  const char* expected = std::getenv("ZELVANE_EXPECT_PHYSICAL");
  if (expected == nullptr) GTEST_SKIP() << "set by physical_interface_test.sh";
  auto info = GetPhysicalInterfaceInfo(log_);
  if (std::string(expected) == "none") {
    ASSERT_FALSE(info);
    EXPECT_EQ(info.GetError().Text(), "no suitable default route found via API");
    return;
  }
  ASSERT_TRUE(info) << info.GetError().Text();
  std::istringstream fields(expected);
  std::string name, gateway, local;
  fields >> name >> gateway >> local;
  EXPECT_EQ(info->name, name);
  EXPECT_EQ(info->gateway.to_string(), gateway);
  EXPECT_EQ(info->local_ip.to_string(), local);
  EXPECT_NE(info->luid, 0u);
  EXPECT_GT(info->index, 0);
}

}  // namespace
}  // namespace zelvane::platform::windows
