# The services/log area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_log_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_log_service.h
  ${CMAKE_CURRENT_LIST_DIR}/log_clock.h
  ${CMAKE_CURRENT_LIST_DIR}/log_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/log_filter_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_filter_model.h
  ${CMAKE_CURRENT_LIST_DIR}/log_list_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_list_model.h
  ${CMAKE_CURRENT_LIST_DIR}/log_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_service.h
  ${CMAKE_CURRENT_LIST_DIR}/log_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_text.h
  ${CMAKE_CURRENT_LIST_DIR}/logs_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logs_controller.h
)
