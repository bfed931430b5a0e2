# The Windows forms of the platform facilities: Qt adapters over the Windows units of the folder
# above (library zelvane_client_windows, added by the top level), for a Windows build of the whole
# client (docs/windows.md).
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_data_storage_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_data_storage_locations.h
  ${CMAKE_CURRENT_LIST_DIR}/dpapi_secure_entry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dpapi_secure_entry_store.h
  ${CMAKE_CURRENT_LIST_DIR}/elevated_backend_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elevated_backend_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/registry_device_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_device_identity.h
  ${CMAKE_CURRENT_LIST_DIR}/run_key_auto_start_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_key_auto_start_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/tcp_table_listener_owner_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_table_listener_owner_check.h
  ${CMAKE_CURRENT_LIST_DIR}/windows_installer_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_installer_platform.h
  ${CMAKE_CURRENT_LIST_DIR}/windows_text.h
)
target_link_libraries(zelvane_client_core PUBLIC zelvane_client_windows)
