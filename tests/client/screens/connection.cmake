# The connection screen in the real QML module, offscreen; pictures in ui-artefacts.
zelvane_client_test(connection_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_screen_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../services/screens/connection/connection_screen_fixture.h
          ${CMAKE_CURRENT_LIST_DIR}/../support/view_items.h
  LIBRARIES zelvane_client_qml zelvane_client_qmlplugin
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
