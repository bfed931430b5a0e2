# Suites of the services/backend area: the backend's start, readiness and stop, the launch through
# a stand-in pkexec, who owns a listener (real listeners of root and of an unprivileged user), and
# the periodic health check.
set(zelvane_backend_test_support "${CMAKE_CURRENT_LIST_DIR}/backend_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp" "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h")
zelvane_client_test(client_backend_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/backend_service_test.cpp
                    ${zelvane_backend_test_support})
zelvane_client_test(client_backend_pkexec_launch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pkexec_launch_test.cpp
                    ${zelvane_backend_test_support})
zelvane_client_test(client_listener_owner_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/listener_owner_check_test.cpp)
zelvane_client_test(client_app_lifecycle_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_lifecycle_service_test.cpp
                    ${zelvane_backend_test_support})
