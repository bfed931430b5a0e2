# The services/screens/connection area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_screen_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_screen_model.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_screen_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_screen_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/server_chooser_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_chooser_model.h
)
