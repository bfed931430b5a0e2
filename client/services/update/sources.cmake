# The services/update area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_info.h
  ${CMAKE_CURRENT_LIST_DIR}/update_service.h
)
# The update service: check, download, verification, installation, and the platform's part.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/client_update_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_update_service.h
  ${CMAKE_CURRENT_LIST_DIR}/installer_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer_run.h
  ${CMAKE_CURRENT_LIST_DIR}/installer_verifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer_verifier.h
  ${CMAKE_CURRENT_LIST_DIR}/qt_update_downloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_update_downloader.h
  ${CMAKE_CURRENT_LIST_DIR}/update_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_config.h
  ${CMAKE_CURRENT_LIST_DIR}/update_downloader.h
  ${CMAKE_CURRENT_LIST_DIR}/update_server_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_server_client.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/installer_platform.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/fake/fixed_space_installer_platform.h
)
# Release notes keep the order of the answer's text (a QJsonObject sorts its keys).
target_link_libraries(zelvane_client_core PRIVATE nlohmann_json::nlohmann_json)
# The update manager and the update dialogs' state.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update_dialog_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_dialog_model.h
  ${CMAKE_CURRENT_LIST_DIR}/update_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/update_progress_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_progress_model.h
  ${CMAKE_CURRENT_LIST_DIR}/update_service_start.h
  ${CMAKE_CURRENT_LIST_DIR}/update_texts.h
)
