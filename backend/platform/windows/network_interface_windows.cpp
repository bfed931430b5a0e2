// Interface configuration through the IP Helper API, by LUID.

#include "windows/network_interface_windows.h"

#include <objbase.h>

#include <cstddef>
#include <memory>

#include "directory/physical_interface_choice.h"
#include "windows/ip_helper.h"
#include "windows/windows_error.h"

namespace zelvane::platform {
namespace windows {
namespace {

using common::Error;
using common::Field;
using common::Int;
using common::String;

ADDRESS_FAMILY FamilyOf(const IpAddress& address) { return address.is_v4() ? AF_INET : AF_INET6; }

Error Check(DWORD result) { return result == NO_ERROR ? Error() : WindowsError(result); }

struct MibTableFree {
  void operator()(void* table) const { ::FreeMibTable(table); }
};
template <class Table>
using MibTable = std::unique_ptr<Table, MibTableFree>;

// Deletes every row of one family's table (addresses or routes) that belongs to `luid`. What is
// gone by the time it is deleted (a route that left with its address) is no failure; one entry
// that cannot go does not keep the others, and the first such failure is the result.
template <class Table, class Row>
Error DeleteRowsOf(DWORD(WINAPI* read)(ADDRESS_FAMILY, Table**), DWORD(WINAPI* remove)(const Row*),
                   ADDRESS_FAMILY family, std::uint64_t luid) {
  Table* raw = nullptr;
  if (Error error = Check(read(family, &raw))) return error;
  MibTable<Table> table(raw);
  Error first_failure;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const Row& row = table->Table[i];
    if (row.InterfaceLuid.Value != luid) continue;
    if (const DWORD result = remove(&row); result != NO_ERROR && result != ERROR_NOT_FOUND && !first_failure) {
      first_failure = WindowsError(result);
    }
  }
  return first_failure;
}

// Our own declaration of the interface DNS settings call (Windows 10 2004 and later), looked up at
// run time: older systems, and Wine, lack it and take the registry instead.
struct DnsInterfaceSettings {
  ULONG version;
  ULONG64 flags;
  PWSTR domain;
  PWSTR name_server;
  PWSTR search_list;
  ULONG registration_enabled;
  ULONG register_adapter_name;
  ULONG enable_llmnr;
  ULONG query_adapter_name;
  PWSTR profile_name_server;
};
constexpr ULONG kDnsSettingsVersion1 = 1;
constexpr ULONG64 kDnsSettingIpv6 = 0x1;
constexpr ULONG64 kDnsSettingNameServer = 0x2;
using SetInterfaceDnsSettingsFunc = DWORD(WINAPI*)(GUID interface_guid, const DnsInterfaceSettings* settings);

SetInterfaceDnsSettingsFunc InterfaceDnsSettingsCall() {
  static const SetInterfaceDnsSettingsFunc call = [] {
    HMODULE module = ::GetModuleHandleW(L"iphlpapi.dll");
    FARPROC address = module != nullptr ? ::GetProcAddress(module, "SetInterfaceDnsSettings") : nullptr;
    return reinterpret_cast<SetInterfaceDnsSettingsFunc>(reinterpret_cast<void*>(address));
  }();
  return call;
}

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  ::StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace

bool WindowsNetworkInterface::IsValid() const {
  NET_LUID luid{};
  luid.Value = luid_;
  NET_IFINDEX index = 0;
  return ::ConvertInterfaceLuidToIndex(&luid, &index) == NO_ERROR;
}

Error WindowsNetworkInterface::ChangeAddress(const IpNetwork& address, bool add) {
  MIB_UNICASTIPADDRESS_ROW row;
  ::InitializeUnicastIpAddressEntry(&row);
  row.InterfaceLuid.Value = luid_;
  row.Address = ToSockaddr(address.address);
  row.OnLinkPrefixLength = static_cast<UINT8>(address.prefix_length);
  row.DadState = IpDadStatePreferred;
  return Check(add ? ::CreateUnicastIpAddressEntry(&row) : ::DeleteUnicastIpAddressEntry(&row));
}

Error WindowsNetworkInterface::ChangeRoute(const IpNetwork& destination, const IpAddress& next_hop,
                                           std::optional<std::uint32_t> metric) {
  MIB_IPFORWARD_ROW2 row;
  ::InitializeIpForwardEntry(&row);
  row.InterfaceLuid.Value = luid_;
  row.DestinationPrefix.Prefix = ToSockaddr(destination.Network().address);
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(destination.prefix_length);
  // An unspecified next hop is the route on the link, in the destination's family.
  row.NextHop = next_hop.is_unspecified() || FamilyOf(next_hop) != FamilyOf(destination.address)
                    ? SOCKADDR_INET{.si_family = FamilyOf(destination.address)}
                    : ToSockaddr(next_hop);
  if (!metric) return Check(::DeleteIpForwardEntry2(&row));
  row.Metric = *metric;
  row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
  return Check(::CreateIpForwardEntry2(&row));
}

Error WindowsNetworkInterface::ChangeBlockingRoute(const IpNetwork& destination, bool add) {
  // Metric 0: the prefix is longer than any default route already, and nothing of ours competes.
  return ChangeRoute(destination, IpAddress(boost::asio::ip::address_v6()), add ? std::optional<std::uint32_t>(0) : std::nullopt);
}

Error WindowsNetworkInterface::FlushFamily(Family family, bool addresses) {
  const ADDRESS_FAMILY af = family == Family::kIPv4 ? AF_INET : AF_INET6;
  return addresses ? DeleteRowsOf(::GetUnicastIpAddressTable, ::DeleteUnicastIpAddressEntry, af, luid_)
                   : DeleteRowsOf(::GetIpForwardTable2, ::DeleteIpForwardEntry2, af, luid_);
}

Error WindowsNetworkInterface::SetFamilyDns(Family family, const std::vector<IpAddress>& servers) {
  std::wstring list;
  for (const auto& server : servers) {
    if (!list.empty()) list += L',';
    list += ToWide(server.to_string());
  }
  NET_LUID luid{};
  luid.Value = luid_;
  GUID guid{};
  if (Error error = Check(::ConvertInterfaceLuidToGuid(&luid, &guid))) return error;
  if (SetInterfaceDnsSettingsFunc call = InterfaceDnsSettingsCall()) {
    DnsInterfaceSettings settings{};
    settings.version = kDnsSettingsVersion1;
    settings.flags = kDnsSettingNameServer | (family == Family::kIPv6 ? kDnsSettingIpv6 : 0);
    settings.name_server = list.data();
    return Check(call(guid, &settings));
  }
  // The TCP/IP service's own per-interface setting, which it reads when the interface changes.
  const std::wstring key = std::wstring(family == Family::kIPv4 ? L"SYSTEM\\CurrentControlSet\\Services\\Tcpip"
                                                               : L"SYSTEM\\CurrentControlSet\\Services\\Tcpip6") +
                           L"\\Parameters\\Interfaces\\" + GuidText(guid);
  const auto bytes = static_cast<DWORD>((list.size() + 1) * sizeof(wchar_t));
  return Check(static_cast<DWORD>(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NameServer", REG_SZ, list.c_str(), bytes)));
}

Error WindowsNetworkInterface::SetDNS(const std::vector<IpAddress>& servers) {
  std::vector<IpAddress> ipv4;
  for (const auto& server : servers) {
    if (server.is_v4()) ipv4.push_back(server);
  }
  log_->Debug("Setting DNS servers", String("interface", name_), Int("count", static_cast<int>(ipv4.size())));
  if (Error error = SetFamilyDns(Family::kIPv4, ipv4)) return common::WrapError("failed to set IPv4 DNS servers", error);
  log_->Info("DNS servers set", String("interface", name_), Int("count", static_cast<int>(ipv4.size())));
  return Error();
}

Error WindowsNetworkInterface::FlushDNS() {
  log_->Debug("Flushing DNS servers", String("interface", name_));
  if (Error error = SetFamilyDns(Family::kIPv4, {})) return common::WrapError("failed to flush IPv4 DNS", error);
  if (Error error = SetFamilyDns(Family::kIPv6, {})) {
    log_->Warn("Failed to flush IPv6 DNS", String("interface", name_), Field{"error", error});
  }
  log_->Info("DNS servers flushed", String("interface", name_));
  return Error();
}

namespace {

// The host's interface of that index: its name, LUID, addresses and IPv4 metric.
std::optional<directory::HostInterface> LookupInterface(int index) {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::unique_ptr<std::byte[]> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<std::byte[]>(size);
    result = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (result != NO_ERROR) return std::nullopt;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr; adapter = adapter->Next) {
    if (static_cast<int>(adapter->IfIndex) != index) continue;
    directory::HostInterface found{.index = index,
                                   .name = ToUtf8(adapter->FriendlyName != nullptr ? adapter->FriendlyName : L""),
                                   .luid = adapter->Luid.Value};
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      if (auto address = FromSockaddr(unicast->Address.lpSockaddr)) found.addresses.push_back(*address);
    }
    // The interface's IPv4 metric as the adapter list reports it (the interface entry's own, which
    // Wine does not serve); a list from before the field existed has none.
    if (adapter->Length >= offsetof(IP_ADAPTER_ADDRESSES, Ipv4Metric) + sizeof adapter->Ipv4Metric) {
      found.ipv4_metric = adapter->Ipv4Metric;
    }
    return found;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace windows

std::shared_ptr<NetworkInterface> NewNetworkInterface(std::uint64_t luid, std::string name, const common::LoggerPtr& log) {
  return std::make_shared<windows::WindowsNetworkInterface>(luid, std::move(name), log);
}

common::Result<PhysicalInterfaceInfo> GetPhysicalInterfaceInfo(const common::LoggerPtr& log) {
  MIB_IPFORWARD_TABLE2* raw = nullptr;
  if (DWORD result = ::GetIpForwardTable2(AF_INET, &raw); result != NO_ERROR) {
    return common::WrapError("failed to get IP forward table", windows::WindowsError(result));
  }
  windows::MibTable<MIB_IPFORWARD_TABLE2> table(raw);
  std::vector<directory::RouteEntry> routes;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    auto destination = windows::FromSockaddr(row.DestinationPrefix.Prefix);
    auto next_hop = windows::FromSockaddr(row.NextHop);
    if (!destination || !next_hop) continue;
    routes.push_back({.destination = {*destination, row.DestinationPrefix.PrefixLength},
                      .next_hop = *next_hop,
                      .metric = row.Metric,
                      .interface_index = static_cast<int>(row.InterfaceIndex)});
  }
  return directory::ChoosePhysicalInterface(routes, windows::LookupInterface, log);
}

}  // namespace zelvane::platform
