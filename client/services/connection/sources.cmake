# The services/connection area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/reconnect_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reconnect_service.h
  ${CMAKE_CURRENT_LIST_DIR}/server_list_result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_list_result.h
  ${CMAKE_CURRENT_LIST_DIR}/unified_server_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unified_server_service.h
)
