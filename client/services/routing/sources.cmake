# The services/routing area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/domain_routing_cleanup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain_routing_cleanup.h
  ${CMAKE_CURRENT_LIST_DIR}/routing_settings_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_settings_model.h
  ${CMAKE_CURRENT_LIST_DIR}/routing_settings_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_settings_service.h
  ${CMAKE_CURRENT_LIST_DIR}/saved_routing_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/saved_routing_settings.h
)
