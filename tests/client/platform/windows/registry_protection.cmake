# Tests of the Run-key entry, the data protection and the legacy store.
list(APPEND zelvane_client_windows_test_sources
  "${CMAKE_CURRENT_LIST_DIR}/appdata_legacy_preferences_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/reg_run_entry_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/user_data_protection_test.cpp"
)
# The command-line splitter and the known-folder lookup the tests check against.
list(APPEND zelvane_client_windows_test_libraries shell32 ole32 uuid)

# A secure entry made under one Windows installation (a Wine prefix) and opened under another.
add_executable(user_data_protection_probe "${CMAKE_CURRENT_LIST_DIR}/user_data_protection_probe.cpp")
target_link_libraries(user_data_protection_probe PRIVATE zelvane_client_windows)
set_target_properties(user_data_protection_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
add_test(NAME windows_client_data_protection_prefixes_test
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/user_data_protection_prefixes_test.sh" "${ZELVANE_WINE}"
          "$<TARGET_FILE:user_data_protection_probe>" "${PROJECT_BINARY_DIR}/wine-prefix-protection")
