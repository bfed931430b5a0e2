# The services/platform area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/secure_entry_store.h
  ${CMAKE_CURRENT_LIST_DIR}/storage_locations.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/fixed_storage_locations.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/memory_secure_entry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake/memory_secure_entry_store.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/keychain_secure_entry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/keychain_secure_entry_store.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/xdg_storage_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/xdg_storage_locations.h
)
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backend_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/backend_process.h
  ${CMAKE_CURRENT_LIST_DIR}/listener_owner_check.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/fake_backend_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake/fake_backend_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/fixed_listener_owner_check.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/pkexec_backend_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/pkexec_backend_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/sock_diag_listener_owner_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/sock_diag_listener_owner_check.h
)
