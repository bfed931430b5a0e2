# Run at build time (cmake -P): writes the version text "<app_version>-<short commit>-<UTC build time>"
# into OUTPUT, touching the file only when the text changed.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _git_result ERROR_QUIET)
if(NOT _git_result EQUAL 0 OR _commit STREQUAL "")
  set(_commit "0000000")
endif()
string(TIMESTAMP _stamp "%Y%m%d%H%M%S" UTC)
set(_text "// Generated at build time. Do not edit.
#include \"common/version.h\"

namespace zelvane::common {
std::string_view VersionText() { return \"${APP_VERSION}-${_commit}-${_stamp}\"; }
}  // namespace zelvane::common
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
else()
  set(_old "")
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUTPUT}" "${_text}")
endif()
