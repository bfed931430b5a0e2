# The Run-key entry, the per-user data protection and the legacy store under %APPDATA%.
list(APPEND zelvane_client_windows_sources
  "${CMAKE_CURRENT_LIST_DIR}/appdata_legacy_preferences.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/reg_run_entry.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/system_program.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/user_data_protection.cpp"
)
# The data protection API.
list(APPEND zelvane_client_windows_libraries crypt32)
