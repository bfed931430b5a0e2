/*
 * Finds wintun.dll on disk, loads it and binds its exports to typed function pointers. A
 * WintunSearch is flattened by FindWintunDLL into an ordered candidate list and the first regular
 * file wins; WinTun::Load then loads that file and fills the pointers through Resolve. One missing
 * required export fails the whole load, while two optional ones may stay null. The WinTun instance
 * owns the module handle, so the pointers are usable only while it lives.
 */
#include "windows/wintun_library.h"

#include <system_error>
#include <vector>

#include "windows/windows_error.h"

namespace zelvane::platform::windows {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kLibraryName[] = L"wintun.dll";
constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Zelvane";

std::optional<std::wstring> Environment(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  // The first call counts the terminating NUL and this one does not: a value of 5 characters gives
  // size 6 and length 5. A length of size or more means the value grew between the calls. Zero
  // includes an empty value, which therefore counts as unset.
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

fs::path ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut off and the buffer size returned, so only a length strictly
    // below the size proves a whole path. Otherwise the buffer doubles, 260 to 520 and so on.
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  // The error_code overload does not throw for a path that cannot be examined; it is passed over
  // like a missing one.
  return !path.empty() && fs::is_regular_file(path, error);
}

// The resolved export, or the failure that names it.
template <class Func>
common::Error Resolve(HMODULE module, const char* name, Func& target) {
  FARPROC address = ::GetProcAddress(module, name);
  if (address == nullptr) return common::WrapError(std::string("failed to find ") + name, LastWindowsError());
  target = reinterpret_cast<Func>(reinterpret_cast<void*>(address));
  return common::Error();
}

}  // namespace

WintunSearch WintunSearch::OfThisProcess() {
  WintunSearch search;
  if (auto configured = Environment(L"WINTUN_DLL_PATH")) search.configured_path = fs::path(*configured);
  search.executable_folder = ExecutableFolder();
  std::error_code error;
  search.working_folder = fs::current_path(error);
  search.program_folder = fs::path(kProgramFolder);
  if (auto root = Environment(L"SystemRoot")) search.system_folder = fs::path(*root) / L"System32";
  return search;
}

common::Result<fs::path> FindWintunDLL(const WintunSearch& search) {
  std::vector<fs::path> candidates;
  if (search.configured_path) candidates.push_back(*search.configured_path);
  for (const fs::path& folder : {search.executable_folder, search.working_folder, search.program_folder}) {
    // An empty folder joined with the name would give the bare relative "wintun.dll", which
    // resolves against the working folder and would upset the order.
    if (!folder.empty()) candidates.push_back(folder / kLibraryName);
  }
  if (search.system_folder) candidates.push_back(*search.system_folder / kLibraryName);
  for (const fs::path& candidate : candidates) {
    if (IsFile(candidate)) return candidate;
  }
  return common::MakeError("wintun.dll not found");
}

common::Result<std::unique_ptr<WinTun>> WinTun::Load(const WintunSearch& search) {
  auto path = FindWintunDLL(search);
  if (!path) return common::WrapError("failed to find wintun.dll", path.GetError());
  // Only the library's own folder and System32 serve its imports, never the working folder; that
  // search needs an absolute path.
  std::error_code ignored;
  const fs::path absolute = fs::absolute(*path, ignored);
  HMODULE module = ::LoadLibraryExW(absolute.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return common::WrapError("failed to load wintun.dll from " + ToUtf8(path->wstring()), LastWindowsError());
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<WinTun> library(new WinTun);
  library->module_ = module;
  library->path_ = *path;
  // The list is built in full before the body runs, so every export is looked up and the first
  // failure in list order is the one returned.
  for (common::Error error : {
           Resolve(module, "WintunCreateAdapter", library->create_adapter_),
           Resolve(module, "WintunOpenAdapter", library->open_adapter_),
           Resolve(module, "WintunCloseAdapter", library->close_adapter_),
           Resolve(module, "WintunGetAdapterLUID", library->get_adapter_luid_),
           Resolve(module, "WintunGetRunningDriverVersion", library->get_running_driver_version_),
           Resolve(module, "WintunStartSession", library->start_session_),
           Resolve(module, "WintunEndSession", library->end_session_),
           Resolve(module, "WintunGetReadWaitEvent", library->get_read_wait_event_),
           Resolve(module, "WintunReceivePacket", library->receive_packet_),
           Resolve(module, "WintunReleaseReceivePacket", library->release_receive_packet_),
           Resolve(module, "WintunAllocateSendPacket", library->allocate_send_packet_),
           Resolve(module, "WintunSendPacket", library->send_packet_),
       }) {
    if (error) return error;  // the library goes with `library`
  }
  library->delete_adapter_ = ::GetProcAddress(module, "WintunDeleteAdapter");
  library->set_logger_ = ::GetProcAddress(module, "WintunSetLogger");
  return library;
}

WinTun::~WinTun() {
  if (module_ != nullptr) ::FreeLibrary(module_);
}

}  // namespace zelvane::platform::windows
