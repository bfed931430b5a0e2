# The login screen in the real QML module, offscreen, over the real domain set-up and
# authentication against the fake backend; pictures in ui-artefacts.
zelvane_client_test(login_screen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_screen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/login_services.h
          ${CMAKE_CURRENT_LIST_DIR}/../support/fake_backend.cpp
  LIBRARIES zelvane_client_qml zelvane_client_qmlplugin
  ENVIRONMENT "ZELVANE_UI_ARTEFACTS=${PROJECT_BINARY_DIR}/ui-artefacts")
