#!/usr/bin/env bash
# The Windows Qt adapters (client/services/platform/windows/qt/) and the Windows platform factory
# compiled for Windows with mingw-w64 against this machine's Qt headers, syntax only: Debian has no
# Qt built for Windows to link against, so this is how a change of a platform interface, or of a
# Windows unit's interface, is caught before a Windows build of the whole client.
# Usage: qt_adapters_compile_test.sh <source dir> <generated dir>   (77 when mingw-w64 or Qt's headers are missing)
set -uo pipefail
source_dir=${1:?usage: qt_adapters_compile_test.sh <source dir> <generated dir>}
generated=${2:?usage: qt_adapters_compile_test.sh <source dir> <generated dir>}
compiler=x86_64-w64-mingw32-g++-posix
qt=/usr/include/x86_64-linux-gnu/qt6
command -v "$compiler" >/dev/null && [ -d "$qt/QtCore" ] || { echo "SKIP: $compiler or Qt's headers missing"; exit 77; }

failures=0
for file in "$source_dir"/client/services/platform/windows/qt/*.cpp "$source_dir"/client/core/platform_service_factory_windows.cpp; do
  # Qt's Linux headers declare their exports without dllimport: -Wno-attributes for that alone.
  if "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wno-attributes \
      -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
      -I"$source_dir/client" -I"$source_dir/backend/core" -I"$generated" \
      -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtNetwork" -isystem "$qt/QtQml" \
      "$file"; then
    echo "ok: ${file#"$source_dir"/}"
  else
    echo "FAILED: ${file#"$source_dir"/}"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all adapters compile for Windows"
exit $((failures > 0))
