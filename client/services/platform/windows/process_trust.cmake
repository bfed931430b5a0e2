# The elevated start, the listener check, the device name, the download folder and the installer launch.
list(APPEND zelvane_client_windows_sources
  ${CMAKE_CURRENT_LIST_DIR}/elevated_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loopback_listener_trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_download_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_device_name.cpp
)
# The system libraries these units call; the library is made after this list is read.
cmake_language(DEFER CALL target_link_libraries zelvane_client_windows PUBLIC shell32 iphlpapi ws2_32 wintrust advapi32)
