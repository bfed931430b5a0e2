# Tests of the services/screens/login area: the login screen's controller over the real domain
# set-up, routing settings and authentication, the fake backend and a scripted cloud.
set(zelvane_login_support "${CMAKE_CURRENT_LIST_DIR}/../../../screens/login_services.h"
    "${CMAKE_CURRENT_LIST_DIR}/../../connection/connection_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../../provisioning/provisioning_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../../api/api_test_support.h" "${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.h")
zelvane_client_test(client_login_controller_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_controller_test.cpp ${zelvane_login_support})
zelvane_client_test(client_login_sidebar_routes_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_sidebar_routes_test.cpp)
