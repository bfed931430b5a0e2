# The models area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_status.h
  ${CMAKE_CURRENT_LIST_DIR}/interface_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interface_info.h
  ${CMAKE_CURRENT_LIST_DIR}/lenient_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lenient_json.h
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.h
  ${CMAKE_CURRENT_LIST_DIR}/server_selection_source.h
  ${CMAKE_CURRENT_LIST_DIR}/traffic_stats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traffic_stats.h
  ${CMAKE_CURRENT_LIST_DIR}/user_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_info.h
)
