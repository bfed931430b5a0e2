# The libraries of the Windows build. Debian has no mingw packages of them, so the header-only ones
# are the very headers of the Linux packages (they hold no OS code of their own), seen through a
# folder that shows only them, never the host's C library headers. GoogleTest is built from the
# sources Debian ships with libgtest-dev.

set(_host_headers "${PROJECT_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_host_headers}")
foreach(_library boost fmt nlohmann)
  if(NOT EXISTS "/usr/include/${_library}")
    message(FATAL_ERROR "/usr/include/${_library} is missing; scripts/install-deps.sh installs it")
  endif()
  file(CREATE_LINK "/usr/include/${_library}" "${_host_headers}/${_library}" SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE "${_host_headers}")
# Windows 10 is the oldest system the service supports; Asio needs the version to choose its calls.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${_host_headers}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_host_headers}")

# One self-contained executable per program: no mingw runtime DLLs to ship or to find under Wine.
add_link_options(-static)

if(ZELVANE_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing; scripts/install-deps.sh installs libgtest-dev")
  endif()
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# yaml-cpp from Debian's source package of the Linux build's version (scripts/install-deps.sh
# fetches it), built here as a static library.
set(ZELVANE_YAML_CPP_SOURCE /var/cache/zelvane-deps/yaml-cpp CACHE PATH "yaml-cpp source tree for the Windows build")
if(NOT EXISTS "${ZELVANE_YAML_CPP_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "no yaml-cpp source in ${ZELVANE_YAML_CPP_SOURCE}; scripts/install-deps.sh fetches it")
endif()
set(YAML_CPP_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(YAML_CPP_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(YAML_CPP_INSTALL OFF CACHE BOOL "" FORCE)
set(YAML_BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
add_subdirectory("${ZELVANE_YAML_CPP_SOURCE}" "${PROJECT_BINARY_DIR}/yaml-cpp" EXCLUDE_FROM_ALL SYSTEM)
