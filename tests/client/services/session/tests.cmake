# The session area: the data manager on the real event client, fed by the fake backend.
zelvane_client_test(client_data_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_manager_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/../routing/routing_test_support.h
                    ${CMAKE_CURRENT_LIST_DIR}/../provisioning/provisioning_test_support.h
                    ${CMAKE_CURRENT_LIST_DIR}/../api/api_test_support.h
                    ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h)
