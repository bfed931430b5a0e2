# The services/api area of the client library (the backend link): its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/api_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_response.h
  ${CMAKE_CURRENT_LIST_DIR}/api_result.h
  ${CMAKE_CURRENT_LIST_DIR}/api_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_service.h
  ${CMAKE_CURRENT_LIST_DIR}/backend_password.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend_password.h
  ${CMAKE_CURRENT_LIST_DIR}/config_reload_request.h
  ${CMAKE_CURRENT_LIST_DIR}/http_api_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_api_service.h
  ${CMAKE_CURRENT_LIST_DIR}/reconnect_handler.h
  ${CMAKE_CURRENT_LIST_DIR}/routing_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/websocket_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/websocket_service.h
)
