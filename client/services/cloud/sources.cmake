# The services/cloud area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_security_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_security_service.h
  ${CMAKE_CURRENT_LIST_DIR}/cloud_http_client.h
)
