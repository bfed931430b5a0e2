# The connection area: the domain set-up, the connection controller and the reconnect procedure,
# against the fake backend (real HTTP) and a scripted cloud.
set(zelvane_connection_support "${CMAKE_CURRENT_LIST_DIR}/connection_test_support.h" "${CMAKE_CURRENT_LIST_DIR}/controller_fixture.h"
    "${CMAKE_CURRENT_LIST_DIR}/../provisioning/provisioning_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../api/api_test_support.h" "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h")
zelvane_client_test(client_unified_server_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/unified_server_service_test.cpp ${zelvane_connection_support})
zelvane_client_test(client_connection_manager_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_manager_test.cpp ${zelvane_connection_support})
zelvane_client_test(client_reconnect_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reconnect_service_test.cpp ${zelvane_connection_support})
