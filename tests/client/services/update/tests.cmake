# The update area: the update record, the service (check, failover, cooldowns, download,
# verification, installation) against a scripted cloud, downloader and installer platform.
zelvane_client_test(client_update_info_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_info_test.cpp)
# The update manager and the update dialogs' state, over a scripted update service.
zelvane_client_test(client_update_ui_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_ui_manager_test.cpp)
zelvane_client_test(client_update_ui_progress_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_ui_progress_test.cpp)
zelvane_client_test(client_update_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_update_service_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/fake_update_downloader.h ${CMAKE_CURRENT_LIST_DIR}/test_signing_key.h)
zelvane_client_test(client_update_config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_config_test.cpp)
