# The services/update area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_info.h
  ${CMAKE_CURRENT_LIST_DIR}/update_service.h
)
# Release notes keep the order of the answer's text (a QJsonObject sorts its keys).
target_link_libraries(zelvane_client_core PRIVATE nlohmann_json::nlohmann_json)
