# The services/cloud area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_security_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_security_service.h
  ${CMAKE_CURRENT_LIST_DIR}/cloud_endpoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cloud_endpoints.h
  ${CMAKE_CURRENT_LIST_DIR}/cloud_http_client.h
  ${CMAKE_CURRENT_LIST_DIR}/cloud_tls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cloud_tls.h
  ${CMAKE_CURRENT_LIST_DIR}/domain_validator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain_validator.h
  ${CMAKE_CURRENT_LIST_DIR}/lookup_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lookup_cache.h
  ${CMAKE_CURRENT_LIST_DIR}/lookup_error.h
  ${CMAKE_CURRENT_LIST_DIR}/lookup_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lookup_response.h
  ${CMAKE_CURRENT_LIST_DIR}/lookup_result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lookup_result.h
  ${CMAKE_CURRENT_LIST_DIR}/lookup_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lookup_service.h
  ${CMAKE_CURRENT_LIST_DIR}/qt_cloud_http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_cloud_http_client.h
)
