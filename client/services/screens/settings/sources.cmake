# The services/screens/settings area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_model.h
  ${CMAKE_CURRENT_LIST_DIR}/settings_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_page.h
)
