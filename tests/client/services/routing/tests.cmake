# Routing settings: the model, its storage per domain, the backend sync, the start-up load.
set(zelvane_routing_support "${CMAKE_CURRENT_LIST_DIR}/routing_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../provisioning/provisioning_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../api/api_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp" "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h")
zelvane_client_test(client_routing_settings_model_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/routing_settings_model_test.cpp)
zelvane_client_test(client_routing_settings_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/routing_settings_service_test.cpp ${zelvane_routing_support})
zelvane_client_test(client_saved_routing_settings_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/saved_routing_settings_test.cpp ${zelvane_routing_support})
