# The real zelvane_client in a real X window (Xvfb, a private session bus, the accessibility bus,
# a window manager), driven and read as a user and a screen reader would.
add_test(NAME client_desktop_startup
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/startup_test.py" "$<TARGET_FILE:zelvane_client>"
          "${PROJECT_BINARY_DIR}/ui-artefacts")
add_test(NAME client_accessibility
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/accessibility_test.py" "$<TARGET_FILE:zelvane_client>")
set_tests_properties(client_accessibility PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME client_desktop_shell
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/shell_test.py" "$<TARGET_FILE:zelvane_client>"
          "${PROJECT_BINARY_DIR}/ui-artefacts")
# Every real zelvane_client takes the single-instance port 127.0.0.1:56545: one such test at a time.
set_tests_properties(client_desktop_startup client_accessibility client_desktop_shell
                     PROPERTIES RESOURCE_LOCK zelvane_single_instance_port)
# The user's journey through the accessibility tree against the real backend, gateway and
# development cloud in the namespace test bed (`journey_test.sh <bin> <dir> bench 5` prints its
# times beside the backend's).
add_test(NAME client_journey_e2e
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/journey_test.sh" "${PROJECT_BINARY_DIR}/bin" "${PROJECT_BINARY_DIR}/ui-artefacts")
set_tests_properties(client_journey_e2e PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
