# The update dialogs in the real QML module, offscreen, with pictures of what they show.
find_package(Qt6 6.4 REQUIRED COMPONENTS QuickTest)
zelvane_client_test(client_update_dialogs_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_dialogs_screen_test.cpp
  LIBRARIES zelvane_client_qml zelvane_client_qmlplugin Qt6::QuickTest
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
target_include_directories(client_update_dialogs_screen_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../services/update")
