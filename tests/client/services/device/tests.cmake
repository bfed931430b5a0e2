# The device id and the about screen's model.
zelvane_client_test(device_info_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_info_test.cpp)
