# The settings page in the real QML module, offscreen, over the real routing services and the
# fake backend; pictures in ui-artefacts.
zelvane_client_test(settings_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_screen_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../services/routing/routing_test_support.h
          ${CMAKE_CURRENT_LIST_DIR}/../services/provisioning/provisioning_test_support.h
          ${CMAKE_CURRENT_LIST_DIR}/../services/api/api_test_support.h
          ${CMAKE_CURRENT_LIST_DIR}/../support/fake_backend.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/fake_backend.h
  LIBRARIES zelvane_client_qml zelvane_client_qmlplugin
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
