# Tests of the services/shell area: the single instance, the tray (its looks and connection
# notices), the close paths and auto start.
set(_shell_support ${CMAKE_CURRENT_LIST_DIR}/shell_test_support.h)
set(_shell_icon "${PROJECT_SOURCE_DIR}/client/assets/icons/app_pure.ico")
zelvane_client_test(client_single_instance_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_instance_service_test.cpp ${_shell_support})
zelvane_client_test(client_tray_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_service_test.cpp ${_shell_support}
                    ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
target_compile_definitions(client_tray_service_test PRIVATE ZELVANE_TEST_TRAY_ICON="${_shell_icon}")
zelvane_client_test(client_tray_look_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_look_test.cpp
                    ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
target_compile_definitions(client_tray_look_test PRIVATE ZELVANE_TEST_TRAY_ICON="${_shell_icon}")
zelvane_client_test(client_connection_notices_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_notices_test.cpp)
zelvane_client_test(client_window_close_handler_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_close_handler_test.cpp ${_shell_support}
                            ${CMAKE_CURRENT_LIST_DIR}/../api/api_test_support.h
                            ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h)
target_compile_definitions(client_window_close_handler_test PRIVATE ZELVANE_TEST_TRAY_ICON="${_shell_icon}")
zelvane_client_test(client_auto_start_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/auto_start_service_test.cpp)
