# The design suites: fonts and text styles (drawn with the host's fonts), and pictures by path.
zelvane_client_test(font_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_service_test.cpp)
zelvane_client_test(image_renderer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_renderer_test.cpp)
