zelvane_client_test(client_app_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_registry_test.cpp)
zelvane_client_test(client_view_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/application_view_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/fake_backend.cpp
  LIBRARIES zelvane_client_qml zelvane_client_qmlplugin
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
zelvane_client_test(client_startup_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_startup_test.cpp)
