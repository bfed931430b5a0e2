# The services/session area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_manager.h
)
