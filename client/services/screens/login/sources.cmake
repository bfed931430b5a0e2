# The services/screens/login area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/login_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_controller.h
  ${CMAKE_CURRENT_LIST_DIR}/login_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_layout.h
  ${CMAKE_CURRENT_LIST_DIR}/login_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_messages.h
  ${CMAKE_CURRENT_LIST_DIR}/login_sidebar_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_sidebar_routes.h
)
