# The services/config area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device_salt_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_salt_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/legacy_preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_preferences.h
  ${CMAKE_CURRENT_LIST_DIR}/local_storage_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_storage_service.h
  ${CMAKE_CURRENT_LIST_DIR}/preferences_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preferences_file.h
  ${CMAKE_CURRENT_LIST_DIR}/secure_keys.h
  ${CMAKE_CURRENT_LIST_DIR}/simple_encryptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simple_encryptor.h
  ${CMAKE_CURRENT_LIST_DIR}/storage_service.h
)
