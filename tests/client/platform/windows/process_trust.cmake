# Tests of the elevated start, the listener check, the device name, the download folder and the installer launch.
list(APPEND zelvane_client_windows_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/elevated_start_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer_launch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback_listener_trust_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_handle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_download_folder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_device_name_test.cpp
)

# The program the tests start in the backend's place and as an installer: it reports how it was
# started (its image, working folder, elevation, arguments) into a file beside itself, and may
# listen on loopback. It sits beside the suite, as do the stand-in wintun.dll and, for the
# listener check, the real backend is named by its build path.
add_executable(process_trust_probe ${CMAKE_CURRENT_LIST_DIR}/process_trust_probe.cpp)
target_link_options(process_trust_probe PRIVATE -municode)
target_link_libraries(process_trust_probe PRIVATE zelvane_platform ws2_32)
set_target_properties(process_trust_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/loopback_listener_trust_test.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZELVANE_SERVICE_EXE=\"$<TARGET_FILE:zelvane-service>\";WINTUN_STANDIN_DLL=\"$<TARGET_FILE:wintun_standin>\"")
list(APPEND zelvane_client_windows_test_dependencies process_trust_probe zelvane-service wintun_standin)
list(APPEND zelvane_client_windows_test_libraries ws2_32)
