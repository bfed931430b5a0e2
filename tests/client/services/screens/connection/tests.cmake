# Tests of the services/screens/connection area.
zelvane_client_test(client_connection_screen_texts_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_screen_texts_test.cpp)
zelvane_client_test(client_connection_screen_model_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_screen_model_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/connection_screen_fixture.h)
