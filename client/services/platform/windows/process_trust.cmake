# The elevated start, the listener check, the device name, the download folder and the installer launch.
list(APPEND zelvane_client_windows_sources
  ${CMAKE_CURRENT_LIST_DIR}/elevated_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback_listener_trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_download_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_device_name.cpp
)
# The system libraries these units call.
list(APPEND zelvane_client_windows_libraries shell32 iphlpapi ws2_32 wintrust advapi32)
