/*
 * Converts a value to protected Base64 text and back through the data protection API. Both
 * directions lend the caller's bytes to the system as an input blob and receive a buffer the
 * system allocated. OwnedBlob wipes and frees that buffer once the result has been copied out.
 */
#include "services/platform/windows/user_data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include <memory>

#include "protocol/crypto.h"
#include "windows/windows_error.h"

namespace zelvane::client::windows {
namespace {

using platform::windows::LastWindowsError;

// The buffer the system allocated for an output blob, wiped before it is freed (it may hold the
// value in clear).
struct BlobFree {
  // The blob is a local variable of the caller, so only the buffer it points to is freed, not the
  // blob itself.
  void operator()(DATA_BLOB* blob) const {
    if (blob->pbData == nullptr) return;
    ::SecureZeroMemory(blob->pbData, blob->cbData);
    ::LocalFree(blob->pbData);
  }
};
using OwnedBlob = std::unique_ptr<DATA_BLOB, BlobFree>;

// Borrows the bytes without copying, so they must outlive the system call. The const_cast is
// needed because DATA_BLOB has no const form; the input is only read.
DATA_BLOB InputBlob(const void* data, std::size_t size) {
  return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

}  // namespace

common::Result<std::string> ProtectForCurrentUser(std::string_view value) {
  DATA_BLOB input = InputBlob(value.data(), value.size());
  DATA_BLOB output{};
  if (!::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return common::WrapError("cannot protect the secure entry", LastWindowsError());
  }
  // Declared after output and therefore destroyed before it, when the returned text has already
  // been built from the buffer.
  OwnedBlob owned(&output);
  return protocol::Base64Encode(protocol::ByteView(output.pbData, output.cbData));
}

common::Result<std::string> UnprotectForCurrentUser(std::string_view stored) {
  common::Result<protocol::ByteBuffer> bytes = protocol::Base64Decode(stored);
  if (!bytes) return common::WrapError("the secure entry is not Base64", bytes.GetError());
  DATA_BLOB input = InputBlob(bytes->data(), bytes->size());
  DATA_BLOB output{};
  if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return common::WrapError("cannot unprotect the secure entry", LastWindowsError());
  }
  OwnedBlob owned(&output);
  // The length comes from cbData, so zero bytes inside the value survive and no terminator is
  // needed.
  return std::string(reinterpret_cast<const char*>(output.pbData), output.cbData);
}

}  // namespace zelvane::client::windows
