zelvane_client_test(client_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp)
# The fixtures are the backend's answers and events as its own encoders write them.
target_compile_definitions(client_records_test PRIVATE ZELVANE_RECORD_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
