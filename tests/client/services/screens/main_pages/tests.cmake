# Tests of the services/screens/main_pages area.
zelvane_client_test(client_main_pages_models_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_pages_models_test.cpp)
# The logout over the real connection controller and the fake backend.
set(zelvane_main_pages_connection "${CMAKE_CURRENT_LIST_DIR}/../../connection")
zelvane_client_test(client_user_screen_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_screen_model_test.cpp
          "${zelvane_main_pages_connection}/connection_test_support.h" "${zelvane_main_pages_connection}/controller_fixture.h"
          "${CMAKE_CURRENT_LIST_DIR}/../../provisioning/provisioning_test_support.h"
          "${CMAKE_CURRENT_LIST_DIR}/../../api/api_test_support.h"
          "${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.h")
