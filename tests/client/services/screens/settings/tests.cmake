# Tests of the services/screens/settings area.
zelvane_client_test(client_settings_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_model_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../../routing/routing_test_support.h
          ${CMAKE_CURRENT_LIST_DIR}/../../provisioning/provisioning_test_support.h
          ${CMAKE_CURRENT_LIST_DIR}/../../api/api_test_support.h
          ${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.h)
