# AuthService against the fake backend: the login, the remembered credentials, logout.
zelvane_client_test(client_auth_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_service_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../api/api_test_support.h
                            ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h)
