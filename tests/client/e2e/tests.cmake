# The UI's API client against the real backend in the namespace test bed.
add_executable(client_api_driver ${CMAKE_CURRENT_LIST_DIR}/api_driver.cpp)
target_link_libraries(client_api_driver PRIVATE zelvane_client_core)
set_target_properties(client_api_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
add_test(NAME client_api_link_e2e
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/api_link_test.sh" "${PROJECT_BINARY_DIR}/bin" "$<TARGET_FILE:client_api_driver>")
set_tests_properties(client_api_link_e2e PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The UI's cloud services against the development cloud and the real backend.
add_executable(client_cloud_driver ${CMAKE_CURRENT_LIST_DIR}/cloud_driver.cpp)
target_link_libraries(client_cloud_driver PRIVATE zelvane_client_core)
set_target_properties(client_cloud_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
add_test(NAME client_cloud_e2e
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/cloud_test.sh" "${PROJECT_BINARY_DIR}/bin" "$<TARGET_FILE:client_cloud_driver>")
set_tests_properties(client_cloud_e2e PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The UI's session services (login, data, connection controller, reconnect, routing) against the
# development cloud, the real backend and gateway; `session_test.sh bench` prints their times.
add_executable(client_session_driver ${CMAKE_CURRENT_LIST_DIR}/session_driver.cpp)
target_link_libraries(client_session_driver PRIVATE zelvane_client_core)
set_target_properties(client_session_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
add_test(NAME client_session_e2e
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/session_test.sh" "${PROJECT_BINARY_DIR}/bin" "$<TARGET_FILE:client_session_driver>")
set_tests_properties(client_session_e2e PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The UI's update service (check, download, verification, installation) against the development
# cloud on loopback.
add_executable(client_update_driver ${CMAKE_CURRENT_LIST_DIR}/update_driver.cpp)
target_link_libraries(client_update_driver PRIVATE zelvane_client_core)
set_target_properties(client_update_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
# The same from the about screen, with the client wired as at start-up and its dialogs clicked.
add_executable(client_update_screen_driver ${CMAKE_CURRENT_LIST_DIR}/update_screen_driver.cpp)
target_link_libraries(client_update_screen_driver PRIVATE zelvane_client_qml zelvane_client_qmlplugin Qt6::Test)
set_target_properties(client_update_screen_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
add_test(NAME client_update_e2e
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/update_test.sh" "${PROJECT_BINARY_DIR}/bin" "$<TARGET_FILE:client_update_driver>"
          "$<TARGET_FILE:client_update_screen_driver>")
set_tests_properties(client_update_e2e PROPERTIES SKIP_RETURN_CODE 77
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
