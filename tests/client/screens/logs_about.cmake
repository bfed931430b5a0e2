# The logs and about screens in the real QML module, offscreen; pictures in ui-artefacts.
zelvane_client_test(logs_about_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logs_about_screen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/fake_backend.cpp
  LIBRARIES zelvane_client_qml zelvane_client_qmlplugin
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
