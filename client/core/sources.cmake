# The core area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/log.h
  ${CMAKE_CURRENT_LIST_DIR}/logo_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/service_registry.h
  ${CMAKE_CURRENT_LIST_DIR}/version_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_info.h
)
