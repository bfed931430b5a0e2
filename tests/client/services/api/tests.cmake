# The backend link: the fake backend the suites answer from, the API client and the event client.
set(zelvane_fake_backend "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp"
                         "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h")
zelvane_client_test(client_fake_backend_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_backend_test.cpp
                    ${zelvane_fake_backend})
zelvane_client_test(client_http_api_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_api_service_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/api_test_support.h ${zelvane_fake_backend})
zelvane_client_test(client_api_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_service_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/api_test_support.h ${zelvane_fake_backend})
zelvane_client_test(client_websocket_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_service_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/api_test_support.h ${zelvane_fake_backend})
