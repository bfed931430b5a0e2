#pragma once

// A kernel handle closed when it goes; null and INVALID_HANDLE_VALUE (the two "no handle" values
// of the Windows calls) are never closed.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace zelvane::client::windows {

struct HandleClose {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose>;

}  // namespace zelvane::client::windows
