# The cloud area: request signing, the endpoints, the domain check, lookup answers, the lookup
# (against a scripted transport) and the transport itself (against a local TLS server).
zelvane_client_test(client_api_security_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_security_service_test.cpp)
zelvane_client_test(client_cloud_endpoints_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_endpoints_test.cpp)
zelvane_client_test(client_domain_validator_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_validator_test.cpp)
zelvane_client_test(client_lookup_response_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lookup_response_test.cpp)
zelvane_client_test(client_lookup_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lookup_service_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/fake_cloud_http_client.h)
zelvane_client_test(client_qt_cloud_http_client_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_cloud_http_client_test.cpp)
