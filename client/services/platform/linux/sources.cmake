# The Linux forms of the platform facilities: the XDG folders and autostart entry, the keyring
# (Secret Service), pkexec, the kernel's socket diagnostics, the machine id, the tray host on the
# session bus or the X display, the installer folder.
find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
find_package(Qt6Keychain REQUIRED)
find_library(ZELVANE_XCB_LIBRARY xcb REQUIRED)
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keychain_secure_entry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keychain_secure_entry_store.h
  ${CMAKE_CURRENT_LIST_DIR}/linux_installer_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_installer_platform.h
  ${CMAKE_CURRENT_LIST_DIR}/machine_id_device_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_id_device_identity.h
  ${CMAKE_CURRENT_LIST_DIR}/pkexec_backend_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pkexec_backend_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/sock_diag_listener_owner_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sock_diag_listener_owner_check.h
  ${CMAKE_CURRENT_LIST_DIR}/tray_host_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_host_probe.h
  ${CMAKE_CURRENT_LIST_DIR}/xdg_auto_start_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_auto_start_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/xdg_storage_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_storage_locations.h
)
target_link_libraries(zelvane_client_core PUBLIC Qt6::DBus qt6keychain ${ZELVANE_XCB_LIBRARY})
