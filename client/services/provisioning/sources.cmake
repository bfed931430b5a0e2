# The services/provisioning area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/branding_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/branding_service.h
  ${CMAKE_CURRENT_LIST_DIR}/config_file_cipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_file_cipher.h
  ${CMAKE_CURRENT_LIST_DIR}/config_file_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_file_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/domain_history_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain_history_service.h
  ${CMAKE_CURRENT_LIST_DIR}/provisioning_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provisioning_names.h
  ${CMAKE_CURRENT_LIST_DIR}/queued_call.h
  ${CMAKE_CURRENT_LIST_DIR}/server_list_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_list_manager.h
)
