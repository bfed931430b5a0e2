# The services/update area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update_info.h
  ${CMAKE_CURRENT_LIST_DIR}/update_service.h
)
