# The services/notification area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/message_bar.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_info.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_presenter.h
  ${CMAKE_CURRENT_LIST_DIR}/notification_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_service.h
)
