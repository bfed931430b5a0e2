# The services/platform area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/secure_entry_store.h
  ${CMAKE_CURRENT_LIST_DIR}/storage_locations.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/fixed_storage_locations.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/memory_secure_entry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake/memory_secure_entry_store.h
)
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backend_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/backend_process.h
  ${CMAKE_CURRENT_LIST_DIR}/listener_owner_check.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/fake_backend_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake/fake_backend_launcher.h
  ${CMAKE_CURRENT_LIST_DIR}/fake/fixed_listener_owner_check.h
)
# The OS's own forms.
if(WIN32)
  # The Qt adapters over the Windows units (client/services/platform/windows/); docs/windows.md.
  include("${CMAKE_CURRENT_LIST_DIR}/windows/qt/sources.cmake")
else()
  include("${CMAKE_CURRENT_LIST_DIR}/linux/sources.cmake")
endif()
