#include "windows/security_identity.h"

#include <sddl.h>

#include <vector>

#include "windows/windows_error.h"

namespace zelvane::platform::windows {
namespace {

// A token information class read whole into a buffer of the size the system asks for.
std::vector<std::byte> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::byte> buffer(size);
  if (!::GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  return buffer;
}

}  // namespace

common::UserId SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  common::UserId result = ToUtf8(text);
  ::LocalFree(text);
  return result;
}

std::optional<SidBuffer> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  SidBuffer sid;
  DWORD size = sizeof sid.bytes;
  if (!::CreateWellKnownSid(type, nullptr, sid.get(), &size)) return std::nullopt;
  return sid;
}

std::optional<SidBuffer> LocalGroupSid(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> computer{};
  DWORD computer_size = computer.size();
  if (!::GetComputerNameW(computer.data(), &computer_size)) return std::nullopt;
  // Qualified by the computer's name, the lookup never asks a domain controller.
  const std::wstring qualified = std::wstring(computer.data(), computer_size) + L"\\" + ToWide(name);
  SidBuffer sid;
  DWORD sid_size = sizeof sid.bytes;
  std::array<wchar_t, 256> domain{};
  DWORD domain_size = domain.size();
  SID_NAME_USE use{};
  if (!::LookupAccountNameW(nullptr, qualified.c_str(), sid.get(), &sid_size, domain.data(), &domain_size, &use) ||
      use != SidTypeAlias) {
    return std::nullopt;
  }
  return sid;
}

std::string AccountName(const common::UserId& sid_text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(ToWide(sid_text).c_str(), &sid)) return {};
  std::array<wchar_t, 256> name{}, domain{};
  DWORD name_size = name.size(), domain_size = domain.size();
  SID_NAME_USE use{};
  const BOOL found = ::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use);
  ::LocalFree(sid);
  if (!found) return {};
  return ToUtf8(std::wstring(domain.data()) + L"\\" + name.data());
}

common::Result<ProcessToken> ProcessToken::Open(DWORD process_id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return LastWindowsError();
  auto token = OfProcess(process);
  ::CloseHandle(process);
  return token;
}

common::Result<ProcessToken> ProcessToken::OfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return LastWindowsError();
  return ProcessToken(token);
}

ProcessToken::~ProcessToken() {
  if (token_ != nullptr) ::CloseHandle(token_);
}

std::optional<common::UserId> ProcessToken::User() const {
  const std::vector<std::byte> user = TokenInformation(token_, TokenUser);
  if (user.empty()) return std::nullopt;
  common::UserId text = SidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  if (text.empty()) return std::nullopt;
  return text;
}

bool ProcessToken::HasEnabledGroup(PSID group) const {
  const std::vector<std::byte> buffer = TokenInformation(token_, TokenGroups);
  if (buffer.empty() || group == nullptr) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& entry = groups->Groups[i];
    if ((entry.Attributes & SE_GROUP_ENABLED) != 0 && (entry.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
        ::EqualSid(entry.Sid, group)) {
      return true;
    }
  }
  return false;
}

}  // namespace zelvane::platform::windows
