# The real zelvane_client in a real X window (Xvfb, a private session bus, the accessibility bus,
# a window manager), driven and read as a user and a screen reader would.
add_test(NAME client_desktop_startup
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/startup_test.py" "$<TARGET_FILE:zelvane_client>"
          "${PROJECT_BINARY_DIR}/ui-artefacts")
add_test(NAME client_accessibility
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/accessibility_test.py" "$<TARGET_FILE:zelvane_client>")
set_tests_properties(client_accessibility PROPERTIES SKIP_RETURN_CODE 77)
