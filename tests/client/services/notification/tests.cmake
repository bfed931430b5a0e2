# The notification suites: what each call publishes and logs, and the layer's rules on a manual clock.
zelvane_client_test(notification_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_service_test.cpp)
zelvane_client_test(notification_presenter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_presenter_test.cpp)
