# The main screen with its pages as start-up wires them, offscreen; pictures in ui-artefacts.
zelvane_client_test(main_pages_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_pages_screen_test.cpp
  LIBRARIES zelvane_client_qml zelvane_client_qmlplugin
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
