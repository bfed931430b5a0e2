# The services/screens/main_pages area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/main_screen_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_screen_model.h
  ${CMAKE_CURRENT_LIST_DIR}/statistics_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistics_model.h
  ${CMAKE_CURRENT_LIST_DIR}/traffic_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traffic_format.h
  ${CMAKE_CURRENT_LIST_DIR}/user_screen_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_screen_model.h
)
