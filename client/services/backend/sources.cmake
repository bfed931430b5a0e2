# The services/backend area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_lifecycle_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_lifecycle_service.h
  ${CMAKE_CURRENT_LIST_DIR}/backend_listener_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_listener_guard.h
  ${CMAKE_CURRENT_LIST_DIR}/backend_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_service.h
  ${CMAKE_CURRENT_LIST_DIR}/backend_start_result.h
  ${CMAKE_CURRENT_LIST_DIR}/local_api_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_api_requests.h
  ${CMAKE_CURRENT_LIST_DIR}/readiness_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/readiness_wait.h
)
