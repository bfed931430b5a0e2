# Tests of the services/screens/connection area.
zelvane_client_test(client_connection_screen_texts_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_screen_texts_test.cpp)
zelvane_client_test(client_connection_screen_model_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_screen_model_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/connection_screen_fixture.h)
# The latency test through the real connection controller against the fake backend.
zelvane_client_test(client_latency_test_failure_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/latency_test_failure_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../../connection/connection_test_support.h
                            ${CMAKE_CURRENT_LIST_DIR}/../../connection/controller_fixture.h
                            ${CMAKE_CURRENT_LIST_DIR}/../../provisioning/provisioning_test_support.h
                            ${CMAKE_CURRENT_LIST_DIR}/../../api/api_test_support.h
                            ${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../../../support/fake_backend.h)
